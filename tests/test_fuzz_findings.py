"""Every workbook the fuzzer ever found (tests/fixtures/fuzz, see tests/fuzz_workbooks.py) goes
through order-match's reader, page-weave's editor and claim-sorter's cell reader again: none may
crash, each refusal names the file, and what the editor writes is well-formed."""

import shutil

import pytest

from fuzz_workbooks import FINDINGS, _built_seeds, check, make_case

FOUND = sorted([*FINDINGS.glob("*.xlsx"), *FINDINGS.glob("*.xls")]) if FINDINGS.is_dir() else []


@pytest.mark.parametrize("found", FOUND, ids=[p.stem for p in FOUND])
def test_what_the_fuzzer_found_is_read_or_refused_by_name(tmp_path, found):
    case = tmp_path / "case.xlsx"
    shutil.copyfile(found, case)
    problems, _ = check(case)
    assert not problems, "\n".join(problems)


def test_the_fuzzer_makes_the_same_cases_from_the_same_seed():
    seeds = _built_seeds()
    assert [make_case(seeds, 3, n) for n in range(20)] == [make_case(seeds, 3, n) for n in range(20)]
