# Asio for the cross build. The host's /usr/include must never reach the cross compiler
# (its C library headers would stand in for MinGW's), and Asio is header-only and the same
# on every system: its headers alone are copied into the build tree, into
# MOSQUEN_ASIO_INCLUDE, which mosquen_core puts on its include path.
set(MOSQUEN_HOST_ASIO_INCLUDE /usr/include CACHE PATH
    "Folder holding the host's standalone Asio (asio.hpp and asio/, from libasio-dev)")
if(NOT EXISTS ${MOSQUEN_HOST_ASIO_INCLUDE}/asio.hpp)
  message(FATAL_ERROR "No asio.hpp in ${MOSQUEN_HOST_ASIO_INCLUDE}: install libasio-dev (scripts/install-deps)")
endif()
set(MOSQUEN_ASIO_INCLUDE ${CMAKE_BINARY_DIR}/cross-include)
# file(COPY) skips the files already there with the same time stamp; a new Asio version
# changes version.hpp and so configures again.
file(COPY ${MOSQUEN_HOST_ASIO_INCLUDE}/asio.hpp ${MOSQUEN_HOST_ASIO_INCLUDE}/asio
     DESTINATION ${MOSQUEN_ASIO_INCLUDE})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MOSQUEN_HOST_ASIO_INCLUDE}/asio/version.hpp)
