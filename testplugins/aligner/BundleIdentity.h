#pragma once

/*  Which plug-in the aligner's module was installed as: tests copy the same module into
    bundles whose Info.plist names the catalogued aligners. Installed as VocAlign 7, it
    shows VocAlign 7's track list instead of its own two Capture controls. */

namespace zarn::testplugins
{
/** True when the bundle holding this module names VocAlign 7 (bundle identifier
    "com.synchroarts.VocAlign", version 7.x) in its Info.plist. Read once. */
bool installedAsVocAlign7();
} // namespace zarn::testplugins
