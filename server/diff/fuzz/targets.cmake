# quillet_diff_fuzz_targets(DIFF_DIR): fuzz_diff_delta and fuzz_diff_object,
# each built with its own sanitized copy of the engine.
function(quillet_diff_fuzz_targets diff_dir)
  set(flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -g -O1)
  foreach(name delta object)
    add_executable(fuzz_diff_${name}
      ${diff_dir}/fuzz/fuzz_${name}.cpp
      ${diff_dir}/src/object_diff.cpp
      ${diff_dir}/src/text_diff.cpp
      ${diff_dir}/src/word_conflicts.cpp)
    target_include_directories(fuzz_diff_${name} PRIVATE ${diff_dir}/include)
    target_link_libraries(fuzz_diff_${name} PRIVATE nlohmann_json::nlohmann_json)
    target_compile_options(fuzz_diff_${name} PRIVATE ${flags})
    target_link_options(fuzz_diff_${name} PRIVATE ${flags})
  endforeach()
endfunction()
