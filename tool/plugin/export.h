// Visibility of the plug-in's exported entry points; everything else stays hidden.
#pragma once

#if defined(_WIN32)
#define DABWRIGHT_EXPORT extern "C" __declspec(dllexport)
#else
#define DABWRIGHT_EXPORT extern "C" __attribute__((visibility("default")))
#endif
