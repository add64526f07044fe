/*
 * Hosts many copies of one LV2 plug-in inside a single process, so that a benchmark can create
 * them one by one and run them together. The constructor loads the bundle and builds the host
 * features once, and the instances share them along with one table of URI numbers. The expected
 * order is create(), then activate() for the instance just made, then runAll() as often as wanted.
 * Nothing here writes a signal to the audio inputs, so they stay at silence.
 */
#include "bench/Instances.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** A minimal LV2 host on lilv: the features JUCE's LV2 client asks for, every port
    connected, no parameter ever sent. */
struct Lv2Instances final : corvane::bench::Instances
{
    explicit Lv2Instances (const std::string& bundle)
    {
        const auto uri = "file://" + bundle + "/";
        LilvNode* bundleNode = lilv_new_uri (world, uri.c_str());
        lilv_world_load_bundle (world, bundleNode);
        lilv_node_free (bundleNode);
        LilvNode* pluginUri = lilv_new_uri (world, "urn:velmora-audio:corvane");
        // Null when the bundle holds no such plug-in; the constructor carries on and create()
        // reports it.
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), pluginUri);
        lilv_node_free (pluginUri);

        // The handle is this object's address, so it must stay where it was constructed.
        mapFeature = { this, [] (LV2_URID_Map_Handle self, const char* u)
                       { return static_cast<Lv2Instances*> (self)->map (u); } };
        unmapFeature = { this, [] (LV2_URID_Unmap_Handle self, LV2_URID id)
                         { return static_cast<Lv2Instances*> (self)->unmap (id); } };
        const auto option = [this] (const char* key, uint32_t size, const char* type, const void* value)
        {
            return LV2_Options_Option{ LV2_OPTIONS_INSTANCE, 0, map (key), size, map (type), value };
        };
        // The options point at members rather than copies, and the entry with zero key and null
        // value ends the array.
        options = {
            option (LV2_BUF_SIZE__maxBlockLength, sizeof (blockLength), LV2_ATOM__Int, &blockLength),
            option (LV2_BUF_SIZE__nominalBlockLength, sizeof (blockLength), LV2_ATOM__Int, &blockLength),
            option (LV2_BUF_SIZE__sequenceSize, sizeof (sequenceSize), LV2_ATOM__Int, &sequenceSize),
            option (LV2_PARAMETERS__sampleRate, sizeof (sampleRate), LV2_ATOM__Float, &sampleRate),
            LV2_Options_Option{ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        featureList = {
            LV2_Feature{ LV2_URID__map, &mapFeature },
            LV2_Feature{ LV2_URID__unmap, &unmapFeature },
            LV2_Feature{ LV2_OPTIONS__options, options.data() },
            LV2_Feature{ LV2_BUF_SIZE__boundedBlockLength, nullptr },
        };
        // These are pointers into featureList, which must not grow or shrink afterwards. The null
        // marks the end for the plug-in.
        for (auto& f : featureList)
            features.push_back (&f);
        features.push_back (nullptr);
    }

    // Instances go before the world they came from. The port buffers are members, so they outlive
    // this body and remain valid while instances shut down.
    ~Lv2Instances() override
    {
        for (auto* instance : instances)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
        lilv_world_free (world);
    }

    // Numbers start at 1 because LV2 reserves 0 for failure. The first new URI is stored at
    // uris[0] and returned as 1, and unmap (1) reads uris[0] back; a repeated URI keeps its
    // number.
    LV2_URID map (const char* uri)
    {
        const auto found = ids.find (uri);
        if (found != ids.end())
            return found->second;
        uris.emplace_back (uri);
        return ids[uri] = static_cast<LV2_URID> (uris.size());
    }

    const char* unmap (LV2_URID id) const noexcept { return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr; }

    bool create (std::string& error) override
    {
        if (plugin == nullptr)
        {
            error = "no LV2 plug-in found";
            return false;
        }
        auto* instance = lilv_plugin_instantiate (plugin, rate, features.data());
        if (instance == nullptr)
        {
            error = "the LV2 plug-in could not be instantiated";
            return false;
        }

        // Every port gets a buffer of its own kind; control inputs their defaults.
        auto& ports = portBuffers.emplace_back();
        LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
        LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
        LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
        const auto numPorts = lilv_plugin_get_num_ports (plugin);
        std::vector<float> defaults (numPorts, 0.0f);
        lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());
        for (uint32_t i = 0; i < numPorts; ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, i);
            auto& words = ports.emplace_back();
            if (lilv_port_is_a (plugin, port, audioClass))
            {
                // One 32-bit word per float sample; zero bits are 0.0f.
                words.assign (blockSize, 0);
            }
            else if (lilv_port_is_a (plugin, port, atomClass))
            {
                words.assign ((size_t) sequenceSize / sizeof (uint32_t), 0);
                auto* atom = reinterpret_cast<LV2_Atom*> (words.data());
                const bool in = lilv_port_is_a (plugin, port, inputClass);
                atom->type = map (LV2_ATOM__Sequence);
                // An input holds an empty sequence, just the 8-byte body. An output announces its
                // room: 8192 - 8 = 8184 bytes after the atom header.
                atom->size = in ? (uint32_t) sizeof (LV2_Atom_Sequence_Body) : (uint32_t) (sequenceSize - sizeof (LV2_Atom));
                atomPorts.push_back ({ atom, in });
            }
            else
            {
                words.assign (1, 0);
                std::memcpy (words.data(), &defaults[i], sizeof (float));
            }
            lilv_instance_connect_port (instance, i, words.data());
        }
        lilv_node_free (audioClass);
        lilv_node_free (atomClass);
        lilv_node_free (inputClass);
        instances.push_back (instance);
        return true;
    }

    // Reaches only the newest instance, so a successful create() must come first.
    void activate() override { lilv_instance_activate (instances.back()); }

    void runAll() override
    {
        // A plug-in overwrites an output's size with what it wrote, so the full room is announced
        // again before every block.
        for (auto& [atom, in] : atomPorts)
            atom->size = in ? (uint32_t) sizeof (LV2_Atom_Sequence_Body) : (uint32_t) (sequenceSize - sizeof (LV2_Atom));
        for (auto* instance : instances)
            lilv_instance_run (instance, blockSize);
    }

    int count() const override { return (int) instances.size(); }

    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
    std::vector<std::string> uris;
    std::unordered_map<std::string, LV2_URID> ids;
    LV2_URID_Map mapFeature{};
    LV2_URID_Unmap unmapFeature{};
    int32_t blockLength = blockSize, sequenceSize = 8192;
    float sampleRate = static_cast<float> (rate);
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> featureList;
    std::vector<const LV2_Feature*> features;
    std::vector<LilvInstance*> instances;
    // Whole words, so that every buffer is aligned for floats and atoms.
    std::vector<std::vector<std::vector<uint32_t>>> portBuffers;
    std::vector<std::pair<LV2_Atom*, bool>> atomPorts;
};

} // namespace

std::unique_ptr<corvane::bench::Instances> corvane::bench::makeLv2Instances (const std::string& bundleFolder)
{
    return std::make_unique<Lv2Instances> (bundleFolder);
}
