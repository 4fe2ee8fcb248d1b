# oscpack (Debian liboscpack-dev), the encoder benchmark's baseline and a peer that reads bundles
# in the tests: the target oscpack::oscpack when it is installed.
if(NOT TARGET oscpack::oscpack)
  find_path(OSCPACK_INCLUDE_DIR osc/OscOutboundPacketStream.h PATH_SUFFIXES oscpack)
  find_library(OSCPACK_LIBRARY oscpack)
  if(OSCPACK_INCLUDE_DIR AND OSCPACK_LIBRARY)
    add_library(oscpack::oscpack UNKNOWN IMPORTED GLOBAL)
    set_target_properties(oscpack::oscpack PROPERTIES IMPORTED_LOCATION ${OSCPACK_LIBRARY}
                                                      INTERFACE_INCLUDE_DIRECTORIES ${OSCPACK_INCLUDE_DIR})
  endif()
endif()
