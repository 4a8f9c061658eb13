# A fresh venv, and the package installed into it as the README says, with
# no package index; the package's version is the project's:
#   cmake -DPYTHON=... -DVENV=... -DPACKAGE=... -DVERSION=... -P install_test.cmake
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}")
  endif()
endfunction()

file(REMOVE_RECURSE ${VENV})
run(${PYTHON} -m venv ${VENV})
run(${VENV}/bin/pip install --no-build-isolation --no-index --quiet ${PACKAGE})
run(${VENV}/bin/python -c "
import importlib.metadata, pathlib, tarquen
assert pathlib.Path(tarquen.__file__).with_name('py.typed').exists(), 'py.typed is not installed'
versions = {tarquen.__version__, importlib.metadata.version('tarquen'), '${VERSION}'}
assert len(versions) == 1, f'the package and the project differ in version: {versions}'
")
