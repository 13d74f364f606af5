#pragma once
#ifdef _WIN32
// qcoreapplication.h declares operator<<(QDebug, const MSG&) with MSG incomplete,
// and the JSON type's conversion checks, run for every QDebug operator when a
// record goes into a QVariant, need it complete.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// Macros of windows.h that the tests and the palette use as names.
#undef near
#undef far
#undef ERROR
#endif
#include <QtTest>

#include "records.h"

// QCOMPARE of two records prints them as JSON. Without this, QtTest's generic
// printer tries every conversion the JSON type offers, which on Windows includes
// one to the incomplete MSG of qcoreapplication.h and does not compile.
namespace QTest {
template <>
inline char* toString(const tarnwick::Record& r) {
  return qstrdup(r.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
}
}  // namespace QTest
