#pragma once

/** The product's fixed facts, read by the windows, the pages, the wording and the
    update checker of both deliverables. */
namespace zarn::product
{
inline constexpr const char* name = "Zarn";
inline constexpr const char* version = "1.0.1";

/** The application's identifier (its bundle identifier on the desktop) and, where processes
    have no identifier, the name of its executable. */
inline constexpr const char* applicationIdentifier = "com.zarn.Zarn";
inline constexpr const char* applicationExecutable = "Zarn";

// The addresses are placeholders on a reserved name until the release server exists.
inline constexpr const char* websiteUrl = "https://zarn.example";
inline constexpr const char* helpUrl = "https://zarn.example/help";
inline constexpr const char* supportEmail = "support@zarn.example";
inline constexpr const char* updateManifestUrl = "https://zarn.example/updates/manifest.json";

inline constexpr const char* legalLine = "Copyright 2026 Zarn. All rights reserved.";
} // namespace zarn::product
