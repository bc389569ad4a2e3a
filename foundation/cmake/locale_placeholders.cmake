# Locale format settings and dates, and the placeholder expander: folders of
# their own.
add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/locale ${CMAKE_CURRENT_BINARY_DIR}/locale)
add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/placeholders ${CMAKE_CURRENT_BINARY_DIR}/placeholders)
