# One INTERFACE target carries the compile rules every target of the project links.
add_library(vornelle_compile_rules INTERFACE)
target_compile_features(vornelle_compile_rules INTERFACE cxx_std_20)
target_compile_options(vornelle_compile_rules INTERFACE -Wall -Wextra)
if(VORNELLE_WERROR)
  target_compile_options(vornelle_compile_rules INTERFACE -Werror)
endif()
target_compile_definitions(vornelle_compile_rules INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_CONTEXTLESS_CONNECT
  QT_USE_QSTRINGBUILDER)
if(VORNELLE_SANITIZE)
  # -O1: the window tests run several times faster, the reports stay exact.
  # No vptr check: the engine's library is built without run-time type information, so the
  # check takes every object of its classes (the view's inner widgets that key events reach)
  # for a wrong type.
  target_compile_options(vornelle_compile_rules INTERFACE
    -fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined -O1)
  target_link_options(vornelle_compile_rules INTERFACE -fsanitize=address,undefined)
endif()
if(VORNELLE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VORNELLE_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # Coverage feedback for the fuzzer in every library; the fuzz targets add the fuzzer's main.
  target_compile_options(vornelle_compile_rules INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  target_link_options(vornelle_compile_rules INTERFACE -fsanitize=address,undefined)
endif()
