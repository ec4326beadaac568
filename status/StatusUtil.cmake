# The status utility library QVStatusUtil, shared by printwatchmn and printwatch: the job's named
# events and session mutex, and the library load without error boxes.
qv_library(qv_statusutil
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StatusEvents.cpp ${CMAKE_CURRENT_LIST_DIR}/LoadLibraryNoUIError.cpp
  LIBS winplat)
