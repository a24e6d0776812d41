// Writes the module decoder's fuzz seeds into the folder named on the command line.
#include <filesystem>
#include <fstream>

#include "module_writer.h"

// Takes exactly one argument, else returns 2. Three songs times four kinds give twelve files, each
// named after its seed and its kind; a second run overwrites them.
int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    std::filesystem::path folder(argv[1]);
    std::filesystem::create_directories(folder);
    modwriter::Song jump = modwriter::basic_song();
    jump.patterns[2].cells.push_back({ 15, 1, 0, 0, modwriter::Effect::jump, 1 });
    modwriter::Song stop = modwriter::basic_song();
    stop.patterns[1].cells.push_back({ 8, 1, 0, 0, modwriter::Effect::speed, 0 });
    struct Seed {
        const char* name;
        // The temporary from basic_song() bound here lives as long as the array, because brace
        // initialisation of an aggregate extends it; with a constructor in Seed the reference
        // would dangle.
        const modwriter::Song& song;
    } seeds[] = { { "basic", modwriter::basic_song() }, { "jump", jump }, { "stop", stop } };
    for (const Seed& seed : seeds)
        for (modwriter::Kind kind : { modwriter::Kind::mod, modwriter::Kind::s3m,
                 modwriter::Kind::xm, modwriter::Kind::it }) {
            std::vector<uint8_t> bytes = modwriter::write(kind, seed.song);
            std::ofstream out(folder / (std::string(seed.name) + "." + modwriter::kind_name(kind)),
                std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
    return 0;
}
