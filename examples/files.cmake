# The files part of the demo reads the library's version resource itself.
target_link_libraries(demo PRIVATE version)
