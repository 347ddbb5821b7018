# Writes a C++ source that holds the bytes of one resource file (a page, a style sheet).
# Run by tp_resources() in CMakeLists.txt at build time:
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DFUNCTION=<name> -P embed.cmake
# The source defines `std::string_view <ns>::<name>()`, the file's bytes exactly as they are.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
# Sixteen bytes a line.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
file(RELATIVE_PATH shown "${SOURCE_ROOT}" "${INPUT}")
file(
  WRITE "${OUTPUT}"
  "// Generated at build time from ${shown}: edit that file, not this one.
#include <string_view>

namespace ${NAMESPACE} {

namespace {
// The bytes, and a zero so that an empty file still makes an array.
constexpr unsigned char kBytes[] = {
    ${bytes}0x00};
}  // namespace

std::string_view ${FUNCTION}() { return {reinterpret_cast<const char*>(kBytes), ${size}}; }

}  // namespace ${NAMESPACE}
")
