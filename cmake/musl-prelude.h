// Read before every file of the module built with musl (cmake/StaticStub.cmake).
// libstdc++'s configuration header tests glibc's version with this macro;
// musl has none, and no glibc feature it asks about is there.
#pragma once
#define __GLIBC_PREREQ(major, minor) 0
