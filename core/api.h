// Symbols of the shared library that extension modules see across the
// library boundary (types thrown or bound in several modules).
#pragma once
#define CORE_API __attribute__((visibility("default")))
