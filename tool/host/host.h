// The tool's one window on the host: the SDK surface and the tool-wide constants and helpers.
//
// The tool's sources call the SDK directly only for what the host's documented facilities name
// (the classes, their listed operations, and the constructors and operators of the value types).
// Every other SDK name the tool needs is given a name of ours here, so that building the tool
// against another SDK means editing this folder alone.
#pragma once

#include <xsi_sdk.h>

#include <cmath>

namespace dabwright {

// Geometry and transforms are always read at the host's current time.
constexpr double kCurrentTime = 1.7976931348623157e308;

// The double nearest to pi.
constexpr double kPi = 3.141592653589793;

// The SDK's 32-bit signed integer: point indices, pixel positions, counts.
using Int32 = XSI::LONG;
// The SDK's 32-bit unsigned integer: key codes.
using UInt32 = XSI::ULONG;
// A global transformation, as the target's kinematics report it.
using Transformation = XSI::CTransformation;
// The references a selection hands out.
using ItemArray = XSI::CRefArray;

// Statuses: success (0), false (1) and failure (0x80004005).
inline const XSI::CStatus kOk = XSI::CStatus::OK;
inline const XSI::CStatus kFalse = XSI::CStatus::False;
inline const XSI::CStatus kFail = XSI::CStatus::Fail;

// Log severities: information (8) for the tool's messages, verbose (16) for unloading, and the
// host's error severity for an error stopped at the plug-in's edge.
constexpr XSI::siSeverityType kInfoSeverity = static_cast<XSI::siSeverityType>(8);
constexpr XSI::siSeverityType kVerboseSeverity = static_cast<XSI::siSeverityType>(16);
constexpr XSI::siSeverityType kErrorSeverity = XSI::siErrorMsg;
// The tool's cursor: value 0, the host's default arrow.
constexpr XSI::siToolCursor kToolCursor = static_cast<XSI::siToolCursor>(0);
// The context menu's alignment: value 0 on both axes.
constexpr XSI::siAlignment kMenuAlignment = static_cast<XSI::siAlignment>(0);
// The ray cast's line type: 2, a segment bounded by the direction's length.
constexpr XSI::siLineIntersectionType kSegmentIntersection = static_cast<XSI::siLineIntersectionType>(2);
// The hit normal's computation: 1, interpolated vertex normals.
constexpr XSI::siNormalComputationMethod kInterpolatedNormals =
    static_cast<XSI::siNormalComputationMethod>(1);
// The point locator's closest-location method: 3, closest surface by ray intersection.
constexpr XSI::siClosestLocationMethod kClosestSurfaceRaycast = static_cast<XSI::siClosestLocationMethod>(3);

// The number of entries of an SDK array, location set or selection item list.
template <class Array>
Int32 Count(const Array& array) {
  return array.GetCount();
}
// Appends value at the end of array.
template <class Array, class Value>
void Append(Array& array, const Value& value) {
  array.Add(value);
}
// Empties array; takes no memory, so it cannot fail.
template <class Array>
void EmptyArray(Array& array) {
  array.Clear();
}

// Whether an SDK handle (object, mesh, context) refers to something.
template <class Handle>
bool IsValidHandle(const Handle& handle) {
  return handle.IsValid();
}

// The components of v.
inline double XOf(const XSI::CVector3& v) { return v.GetX(); }
inline double YOf(const XSI::CVector3& v) { return v.GetY(); }
inline double ZOf(const XSI::CVector3& v) { return v.GetZ(); }
// v * v, the squared length.
inline double LengthSquared(const XSI::CVector3& v) { return v.GetLengthSquared(); }
// Scales v to unit length in place (a zero vector stays as the SDK leaves it).
inline void Normalize(XSI::CVector3& v) { v.NormalizeInPlace(); }
// Multiplies every component of v by factor in place.
inline void Scale(XSI::CVector3& v, double factor) { v.ScaleInPlace(factor); }
// a x b.
inline XSI::CVector3 Cross(const XSI::CVector3& a, const XSI::CVector3& b) {
  XSI::CVector3 result;
  result.Cross(a, b);
  return result;
}

// The start point and the direction of a line.
inline XSI::CVector3 LineOrigin(const XSI::CLine& line) { return line.GetPosition(); }
inline XSI::CVector3 LineDirection(const XSI::CLine& line) { return line.GetDirection(); }

// A number as text, by the host's value-to-text conversion.
template <class Number>
XSI::CString NumberText(Number value) {
  return XSI::CValue(value).GetAsText();
}
// UTF-8 text (an exception's message) as host text.
inline XSI::CString TextFromUtf8(const char* text) { return XSI::CString::FromUtf8(text); }
// A command's argument list holding one text.
inline XSI::CValueArray TextArgument(const wchar_t* text) {
  XSI::CValueArray args;
  args.Add(XSI::CValue(text));
  return args;
}

// The pointer a context's user data holds; null for none.
inline void* UserPointer(const XSI::Context& ctxt) {
  return static_cast<XSI::CValue::siPtrType>(ctxt.GetUserData());
}
// Stores pointer (null for none) as the context's user data.
inline void PutUserPointer(XSI::Context& ctxt, void* pointer) {
  ctxt.PutUserData(XSI::CValue(static_cast<XSI::CValue::siPtrType>(pointer)));
}

// True when every component of v is a finite number.
inline bool IsFinite(const XSI::CVector3& v) {
  return std::isfinite(XOf(v)) && std::isfinite(YOf(v)) && std::isfinite(ZOf(v));
}

// Asks the host to end the running tool, as the menu's "Exit Tool" entry says; nothing to report.
// Built without DABWRIGHT_HOST_HAS_EXIT_TOOL (a host SDK without that request) it does nothing,
// and the entry only closes the menu, the person then leaving the tool the host's usual way.
void RequestToolExit(XSI::ToolContext& ctxt);

}  // namespace dabwright
