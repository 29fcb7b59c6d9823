// Visibility of the scene engine's interface. The engine is compiled into the SDK library, which
// exports only what carries this mark; programs that link the engine's objects directly (its own
// tests) define DABWRIGHT_SCENE_STATIC.
#pragma once

#if defined(_WIN32)
#if defined(DABWRIGHT_SCENE_BUILD)
#define DABWRIGHT_SCENE_API __declspec(dllexport)
#elif defined(DABWRIGHT_SCENE_STATIC)
#define DABWRIGHT_SCENE_API
#else
#define DABWRIGHT_SCENE_API __declspec(dllimport)
#endif
#else
#define DABWRIGHT_SCENE_API __attribute__((visibility("default")))
#endif
