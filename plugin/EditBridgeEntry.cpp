#include "plugin/EditBridgeProcessor.h"

// The plug-in client's factory: the wrapper owns what it returns.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new EditBridgeProcessor();
}
