# Run by cpack on the staged tree, after the install and before packing.
if(CPACK_TARNWICK_STATIC_DOOR AND CPACK_GENERATOR STREQUAL "DEB")
  message(FATAL_ERROR "A Debian package links against Debian's libraries: "
                      "configure the build with -DKESTREL_STATIC=OFF")
endif()
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man*/*.[1-9]")
foreach(page ${pages})
  execute_process(COMMAND ${CPACK_TARNWICK_GZIP} -9 -n -f ${page} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot compress ${page}")
  endif()
endforeach()
