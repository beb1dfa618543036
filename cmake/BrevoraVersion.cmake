# The version block: a small text section ("brevora_version") that every
# executable carries. TQSInfo and TApplicationInfo read it back from the file.
set(BREVORA_PRODUCT_NAME "Brevora")
set(BREVORA_COMPANY_NAME "Brevora developers")
set(BREVORA_FILE_DESCRIPTION "Brevora - Configurator for Hosting")
set(BREVORA_LEGAL_COPYRIGHT "Copyright (C) 2026 Brevora developers")

configure_file(${CMAKE_SOURCE_DIR}/cmake/version_block.cpp.in
  ${CMAKE_BINARY_DIR}/generated/version_block.cpp @ONLY)

add_library(brevora_version_block OBJECT ${CMAKE_BINARY_DIR}/generated/version_block.cpp)

# Every program of the project is made with this, so that none lacks the block.
function(brevora_add_executable name)
  add_executable(${name} ${ARGN} $<TARGET_OBJECTS:brevora_version_block>)
  target_compile_options(${name} PRIVATE ${BREVORA_WARNINGS})
endfunction()
