# libFuzzer targets for the readers of outside input: fuzz/fuzz_<reader>.cpp
# -> fuzz_<reader>. Included into the project by tools/fuzz.sh
# (-DCMAKE_PROJECT_zavelix_INCLUDE=fuzz/fuzz.cmake) with clang; every module
# is then instrumented for the fuzzer, AddressSanitizer and UBSan.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                    -fno-sanitize-recover=undefined)
add_link_options(-fsanitize=address,undefined)

file(GLOB ZV_FUZZ_SRC CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fuzz_*.cpp)
add_custom_target(zv_fuzz)
foreach(src ${ZV_FUZZ_SRC})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/src
                                             ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE zavelix_lib)
  target_compile_features(${name} PRIVATE cxx_std_20)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(zv_fuzz ${name})
endforeach()
# Targets that hand their input over inside a supplier's archive write it the
# way the tests do.
target_sources(fuzz_farmacentr PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/rar4_writer.cpp)
