# Fails when the module exports anything of ours besides CTqData,
# CBasicSocket, CTqListener, CTqDeferredResponse (their members, type information and tables),
# TqCreateListenerObject, the entry points of a server module and
# TqGetModuleResources. Symbols of the C++ library and of the toolchain
# are not ours. Names are matched mangled: demangled ones hold brackets,
# which CMake lists do not split well.
# Usage: cmake -DNM=nm -DMODULE=libTarquenListener.so -P exported_symbols.cmake
execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${MODULE}")
endif()

set(ours_allowed "^_Z(T[ISV]|NK?)(7CTqData|12CBasicSocket|11CTqListener|19CTqDeferredResponse)|^_Z22TqCreateListenerObjectPP11ITqListener$|^(DllGetClassObject|DllCanUnloadNow|DllRegisterServer|DllUnregisterServer|TqGetModuleResources)$")
set(not_ours "^_ZZ?(T[ISV]|GV|TH|TW)?N?K?(S[tabiosd]|9__gnu_cxx|10__cxxabiv1)|^_[^Z]")

string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(offenders "")
set(exported 0)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* +[A-Za-z] +" "" name "${line}")
  if(name MATCHES "${ours_allowed}")
    math(EXPR exported "${exported} + 1")
  elseif(NOT name MATCHES "${not_ours}")
    string(APPEND offenders "  ${name}\n")
  endif()
endforeach()
if(offenders)
  message(FATAL_ERROR "${MODULE} exports more than its interface (make these hidden):\n${offenders}")
endif()
if(exported EQUAL 0)
  message(FATAL_ERROR "no exported symbol of the module found in ${MODULE}")
endif()
message(STATUS "${exported} exported symbols, all of the interface")
