// The default configuration of order_match: the template --generate-config writes.
#include "tidepool/order_match/order_match.hpp"

namespace order_match {

// Builds {"config": {...}}, and the inner section is what OrderMatch's constructor takes. Its cell
// addresses equal the constructor's fallbacks, so leaving a cell key out behaves the same. The
// paths and output directory do not match: the constructor falls back to "" and "out".
py::dict default_cfg_template() {
  py::dict system_data;
  system_data["po_cell"] = "H2";
  system_data["so_cell"] = "I2";
  system_data["so_pos_cell"] = "J2";
  system_data["so_suffix_cell"] = "K2";
  system_data["qty_cell"] = "L2";
  system_data["rdd_cell"] = "Q2";
  py::dict customer_data;
  customer_data["po_cell"] = "F3";
  customer_data["qty_cell"] = "O3";
  customer_data["rdd_cell"] = "R3";
  py::dict section;
  section["system_data_path"] = "./data_order_match/system_data.csv";
  section["customer_data_path"] = "./data_order_match/customer_data.xlsx";
  section["output_dir"] = "./data_order_match/out";
  section["system_data"] = system_data;
  section["customer_data"] = customer_data;
  py::dict cfg;
  cfg["config"] = section;
  return cfg;
}

}  // namespace order_match
