# Read by cpack before it packages a build that was configured without
# PostgreSQL's client library: a package of travel_agency without its
# database store would install a program whose --database cannot work.
# Short enough for CMake to print it on one line.
message(FATAL_ERROR "This build of travel_agency has no database store; install libpq-dev first")
