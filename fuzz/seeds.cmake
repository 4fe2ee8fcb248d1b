# The committed seeds of every fuzz target as tests, under whatever compiler builds the tests:
# each target's source with seed_driver.cpp for a main, run on its corpus folder. Included by
# tests/CMakeLists.txt.
set(tessera_fuzz_dir ${PROJECT_SOURCE_DIR}/fuzz)
set(tessera_fuzz_targets encoder decoder command)
set(tessera_fuzz_encoder_libraries tessera::osc tessera_test_decoder)
set(tessera_fuzz_decoder_libraries tessera::osc tessera_test_decoder)
set(tessera_fuzz_command_libraries tessera_command tessera_test_decoder)
foreach(fuzz_target IN LISTS tessera_fuzz_targets)
  set(driver ${fuzz_target}_fuzzer_seeds)
  add_executable(${driver} ${tessera_fuzz_dir}/seed_driver.cpp
                           ${tessera_fuzz_dir}/${fuzz_target}_fuzzer.cpp)
  target_link_libraries(${driver} PRIVATE ${tessera_fuzz_${fuzz_target}_libraries}
                                          tessera_warnings)
  add_test(NAME fuzz_seeds_${fuzz_target}
           COMMAND ${driver} ${tessera_fuzz_dir}/${fuzz_target}_corpus)
  set_tests_properties(fuzz_seeds_${fuzz_target} PROPERTIES LABELS fuzz_seeds)
  tessera_in_wine_fixture(fuzz_seeds_${fuzz_target})
endforeach()
