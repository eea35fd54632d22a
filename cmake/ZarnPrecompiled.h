// The JUCE headers behind most of our translation units' parse time: the plug-in hosting and
// component modules (which bring in the core, events, data, graphics and audio basics) and
// the audio formats. Compiled once per kind of target (cmake/ZarnBuild.cmake) and put in
// front of every source that includes any of them.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
