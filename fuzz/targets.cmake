# The fuzz targets, fuzz/<name>_fuzz.cc, for the fuzz build and for the
# replay of their corpora (tests/fuzz); scripts/fuzz.sh runs the same list.
# All link the internal library and the value text of tests/wire; those of
# tq_fuzz_json_targets also tqclient's JSON input.
set(tq_fuzz_targets decode roundtrip framing variant invoke json)
set(tq_fuzz_json_targets json)
