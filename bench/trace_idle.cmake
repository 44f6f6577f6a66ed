# Resident cost of the idle trace thread: its context switches while Sleep is -1. Run by hand:
#   <build>/bench/trace_idle [seconds]
add_executable(trace_idle ${CMAKE_CURRENT_LIST_DIR}/trace_idle.cpp)
target_link_libraries(trace_idle PRIVATE pelio_trace pelio_platform_core Qt6::Core)
