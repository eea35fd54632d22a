/*
 * Starts the JUCE application with TovanHelperApp as its application object.
 */
#include "app/TovanHelperApp.h"

START_JUCE_APPLICATION (TovanHelperApp)
