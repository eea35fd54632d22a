// The module's one ARA factory, described by the plug-in and counted for tests.

#include "ARAPlugIn.h"
#include "PlugInCounters.h"

namespace zarn::araplug
{
using namespace ARA;

namespace
{
    // The factory's string fields point into description's strings, so both live together in one
    // function-local static for as long as the module.
    struct FactoryStorage
    {
        FactoryDescription description;
        ARAFactory factory {};
        // Counts initialise calls minus uninitialise calls, under lock. Document controllers are
        // refused while it is not positive.
        int initialised = 0;
        std::mutex lock;
    };

    FactoryStorage& storage()
    {
        static FactoryStorage s;
        return s;
    }
} // namespace

const ARAFactory& makeFactory (FactoryDescription d)
{
    auto& s = storage();
    // structSize is zero until the first call fills it in, so the assertion fires on a second
    // call.
    jassert (s.factory.structSize == 0); // one factory per module
    s.description = std::move (d);
    auto& f = s.factory;
    f.structSize = sizeof (ARAFactory);
    f.lowestSupportedApiGeneration = kARAAPIGeneration_2_0_Final;
    f.highestSupportedApiGeneration = kARAAPIGeneration_2_0_Final;
    // These c_str pointers stay valid because description is not assigned again after this point.
    f.factoryID = s.description.factoryID.c_str();
    // The lambdas capture nothing, so they convert to the plain function pointers the ARA struct
    // holds; they reach the shared state through storage().
    f.initializeARAWithConfiguration = [] (const ARAInterfaceConfiguration*)
    {
        std::lock_guard lock (storage().lock);
        ++storage().initialised;
        counters::add (counters::Counter::araInitialisations);
        counters::add (counters::Counter::araInitialiseCalls);
    };
    f.uninitializeARA = []
    {
        std::lock_guard lock (storage().lock);
        --storage().initialised;
        counters::add (counters::Counter::araInitialisations, -1);
    };
    f.plugInName = s.description.plugInName.c_str();
    f.manufacturerName = s.description.manufacturerName.c_str();
    f.informationURL = "";
    f.version = s.description.version.c_str();
    f.createDocumentControllerWithDocument = [] (const ARADocumentControllerHostInstance* host,
                                                 const ARADocumentProperties* properties) -> const ARADocumentControllerInstance*
    {
        auto& st = storage();
        // Returns nullptr unless the host instance passes the member check for
        // playbackControllerInterface, all five controller interfaces are non-null, and the
        // description has a create function.
        if (! ZARN_ARA_HAS_MEMBER (host, ARADocumentControllerHostInstance, playbackControllerInterface)
            || host->audioAccessControllerInterface == nullptr || host->archivingControllerInterface == nullptr
            || host->contentAccessControllerInterface == nullptr || host->modelUpdateControllerInterface == nullptr
            || host->playbackControllerInterface == nullptr || ! st.description.create)
            return nullptr;
        {
            // The lock covers only the initialisation check; create runs after it is released.
            std::lock_guard lock (st.lock);
            if (st.initialised <= 0)
                return nullptr;
        }
        auto* dc = st.description.create (*host, st.factory, properties);
        // create may return nullptr, which is passed on to the host as a refusal.
        return dc != nullptr ? dc->getInstance() : nullptr;
    };
    f.documentArchiveID = s.description.documentArchiveID.c_str();
    f.compatibleDocumentArchiveIDsCount = 0;
    f.compatibleDocumentArchiveIDs = nullptr;
    // Points into the description's vector, which is not changed after this, so count and pointer
    // stay consistent. An empty list is given as nullptr with count 0.
    f.analyzeableContentTypesCount = s.description.analyzeableContentTypes.size();
    f.analyzeableContentTypes = s.description.analyzeableContentTypes.empty() ? nullptr : s.description.analyzeableContentTypes.data();
    // The factory advertises no playback transformations.
    f.supportedPlaybackTransformationFlags = kARAPlaybackTransformationNoChanges;
    return f;
}
} // namespace zarn::araplug
