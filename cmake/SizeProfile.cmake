# The size profile: the same sources of the player, the engine and the
# singer, compiled for a small program rather than a fast one. The lane
# kernels are compiled out (PIANOLA_LANES=0: every unit runs its scalar
# loop, which gives the same bits), the code is optimised for size, carries
# no exceptions, RTTI or unwind tables, and every function and object sits
# in a section of its own so that the link keeps only what is reached.
#
# A build applies it with pianola_size_profile(target) to a library of those
# sources, leaving out PIANOLA_LANE_ONLY_SOURCES; a program linked from such
# libraries takes PIANOLA_SIZE_LINK_OPTIONS.
set(PIANOLA_SIZE_COMPILE_OPTIONS
    -Os -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables
    -fno-threadsafe-statics -ffunction-sections -fdata-sections -fno-stack-protector
    -fno-plt -fno-ident -fno-pie -fno-sanitize=all)
set(PIANOLA_SIZE_DEFINITIONS PIANOLA_LANES=0)
# Section garbage collection, no position independence (no relocations for
# the tables of routines), what little of the C++ and GCC runtime survives
# linked in, and no symbols. The checking builds' sanitizers stay out: the
# profile builds the same program in every build.
set(PIANOLA_SIZE_LINK_OPTIONS
    -no-pie -Wl,--gc-sections -Wl,-O1 -Wl,--as-needed -Wl,--hash-style=gnu -Wl,--build-id=none
    -Wl,-z,norelro -Wl,-z,noseparate-code -static-libstdc++ -static-libgcc -s -fno-sanitize=all)

# The sources that hold nothing but lane kernels (the filter lanes' grid in
# parts: filter_lanes*.cpp).
file(GLOB PIANOLA_LANE_ONLY_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../engine/lanes/filter_lanes*.cpp)
list(APPEND PIANOLA_LANE_ONLY_SOURCES
     ${CMAKE_CURRENT_LIST_DIR}/../engine/voice_batch.cpp
     ${CMAKE_CURRENT_LIST_DIR}/../engine/lanes/dc_lanes.cpp)
foreach(source IN LISTS PIANOLA_LANE_ONLY_SOURCES)
  get_filename_component(source ${source} ABSOLUTE)
  list(APPEND lane_only ${source})
endforeach()
set(PIANOLA_LANE_ONLY_SOURCES ${lane_only})

function(pianola_size_profile target)
  target_compile_options(${target} PRIVATE ${PIANOLA_SIZE_COMPILE_OPTIONS})
  target_compile_definitions(${target} PUBLIC ${PIANOLA_SIZE_DEFINITIONS})
endfunction()
