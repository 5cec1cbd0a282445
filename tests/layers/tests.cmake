# Every #include of the driver and of the virtual engine follows the layer rule of
# docs/architecture.md; a file that breaks it is named with its line.
add_test(NAME include_layers_point_down
         COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-layers ${CMAKE_SOURCE_DIR})
