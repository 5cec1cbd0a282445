# The gopsim tests run the built binary, so it is built with them. The README's first command
# (the built-in board, pictures and trace into a folder) must end cleanly.
if(TARGET test_tools AND TARGET gopsim)
  add_dependencies(test_tools gopsim)
  add_test(NAME gopsim_builtin_board
           COMMAND ${CMAKE_BINARY_DIR}/gopsim run --quiet --out ${CMAKE_BINARY_DIR}/gopsim-test-out)
  set_tests_properties(gopsim_builtin_board PROPERTIES TIMEOUT 300)
endif()

# docs/gopsim.md shows real output: each example runs and must print what the document shows.
if(TARGET gopsim)
  add_test(NAME docs_gopsim_examples
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/doc-examples --gopsim ${CMAKE_BINARY_DIR}/gopsim)
  set_tests_properties(docs_gopsim_examples PROPERTIES TIMEOUT 600)
endif()
