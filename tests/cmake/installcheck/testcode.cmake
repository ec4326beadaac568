# Test code: what no installed target may link.
add_library(testlib STATIC ${CMAKE_SOURCE_DIR}/main.c)
