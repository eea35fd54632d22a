#pragma once

/*  How a plug-in module offers ARA here, for both sides of the boundary.

    - The module exports one C function, zarnAraGetMainFactories, that lists its
      ARA main factories by class name.
    - Each VST3 component answers ARA::IPlugInEntryPoint2 (an interface id of
      our own) from its queryInterface; through it the host binds the instance
      to a document controller with roles.

    This is the only place of the layer that knows the mechanism, so that a
    platform with a real ARA SDK can put its own in its place. */

#include "ara/ARAInterface.h"

#include <pluginterfaces/base/funknown.h>

#include <cstring>

namespace ARA
{
/** The ARA entry point of a bound-able plug-in instance. Lives as long as the
    plug-in instance; the host releases it when done with it. */
class IPlugInEntryPoint2 : public Steinberg::FUnknown
{
public:
    /** The factory of the module that made this instance. */
    virtual const ARAFactory* PLUGIN_API getFactory() = 0;

    /** Binds the instance to a document controller of this module's factory.
        Returns null when the reference is not a live document controller of
        the module, when assigned roles are not a subset of the known ones, or
        when the instance is bound already. The record stays valid while the
        instance exists. */
    virtual const ARAPlugInExtensionInstance* PLUGIN_API bindToDocumentControllerWithRoles (ARADocumentControllerRef documentControllerRef,
                                                                                          ARAPlugInInstanceRoleFlags knownRoles,
                                                                                          ARAPlugInInstanceRoleFlags assignedRoles) = 0;

    static constexpr Steinberg::TUID iid = { '\x7a', '\x61', '\x72', '\x6e', '\x41', '\x52', '\x41', '\x32',
                                             '\x8e', '\x51', '\x3c', '\x0d', '\x92', '\x4b', '\xa7', '\x16' };

    static bool matches (const Steinberg::TUID candidate) noexcept { return std::memcmp (candidate, iid, sizeof (Steinberg::TUID)) == 0; }
};
} // namespace ARA

/** One ARA main factory of a module, listed by its class name. */
struct ZarnAraMainFactoryEntry
{
    const char* className;
    const ARA::ARAFactory* factory;
};

/** The exported listing: stores the address of the module's table (static
    storage) and returns the number of entries. */
using ZarnAraGetMainFactoriesFunction = int (*) (const ZarnAraMainFactoryEntry** entries);

#define ZARN_ARA_MAIN_FACTORIES_SYMBOL "zarnAraGetMainFactories"

/** Put once in a plug-in module: exports the listing of its main factories. */
#define ZARN_ARA_EXPORT_MAIN_FACTORIES(tableExpression)                                                       \
    extern "C" __attribute__ ((visibility ("default"))) int zarnAraGetMainFactories (const ZarnAraMainFactoryEntry** entries) \
    {                                                                                                       \
        const auto& table = (tableExpression);                                                              \
        *entries = table.data();                                                                            \
        return (int) table.size();                                                                          \
    }
