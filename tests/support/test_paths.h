// The folders a test program reads: the test fixtures, the shared real logs
// and card data, the build folder with the programs some tests run, and the
// program's resources.  They are compiled into one generated file of the
// test support library rather than into every test, so that the compiler
// cache serves a clone in another folder; the TOVRIN_* names every test uses
// stand for these calls.  Every test sees this header (it is in the tests'
// precompiled header), so it declares nothing in tovrin::testing, which
// would hide ::testing from code inside namespace tovrin.
#pragma once

#include "common/build_paths.h"

const char* tovrin_test_fixtures_folder();
const char* tovrin_shared_folder();
const char* tovrin_build_folder();

#define TOVRIN_TEST_FIXTURES ::tovrin_test_fixtures_folder()
#define TOVRIN_SHARED_DIR ::tovrin_shared_folder()
#define TOVRIN_BUILD_DIR ::tovrin_build_folder()
#define TOVRIN_SOURCE_RESOURCE_ROOT ::tovrin::source_resource_root()
#define TOVRIN_INSTALLED_RESOURCE_ROOT ::tovrin::installed_resource_root()
