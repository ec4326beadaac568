// qvrc: compiles a resource script into a C++ source that carries the module's resources (see
// platform/resourceblock.h). Usage: qvrc [-I folder]... -o out.cpp [--depfile out.d] script.rc
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "RcCompiler.h"

namespace {

std::string Literal16(const std::u16string& text) {
    std::ostringstream out;
    out << "u\"";
    for (char16_t c : text) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
            out << static_cast<char>(c);
        else {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
            out << buffer;
        }
    }
    out << "\"";
    return out.str();
}

std::string Source(const std::vector<qvrc::Resource>& resources, const std::string& script) {
    std::ostringstream out;
    out << "// Resources compiled by qvrc from " << script << " (generated; do not edit).\n";
    out << "#include \"platform/resourceblock.h\"\n\nnamespace {\n\n";
    std::vector<uint32_t> offsets;
    std::string blob;
    for (const qvrc::Resource& resource : resources) {
        while (blob.size() % 8) blob.push_back('\0');
        offsets.push_back(static_cast<uint32_t>(blob.size()));
        blob.append(resource.data.begin(), resource.data.end());
    }
    out << "__attribute__((section(\".qvrsrc\"), aligned(8))) const char kData[" << blob.size() + 1 << "] =\n";
    if (blob.empty()) out << "    \"\"";
    for (size_t i = 0; i < blob.size(); i += 32) {
        out << "    \"";
        for (size_t k = i; k < blob.size() && k < i + 32; ++k) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\%03o", static_cast<unsigned char>(blob[k]));
            out << buffer;
        }
        out << "\"\n";
    }
    out << ";\n\nconst plat::resources::Entry kEntries[] = {\n";
    for (size_t i = 0; i < resources.size(); ++i) {
        const qvrc::Resource& r = resources[i];
        out << "    {" << r.type.number << ", " << (r.type.text.empty() ? "nullptr" : Literal16(r.type.text)) << ", "
            << r.name.number << ", " << (r.name.text.empty() ? "nullptr" : Literal16(r.name.text)) << ", "
            << r.language << ", " << offsets[i] << ", " << r.data.size() << "},\n";
    }
    if (resources.empty()) out << "    {0, nullptr, 0, nullptr, 0, 0, 0},\n";
    out << "};\n\n";
    out << "const plat::resources::Table kTable = {kEntries, " << resources.size()
        << ", reinterpret_cast<const unsigned char*>(kData)};\n";
    out << "const plat::resources::Registration kRegistration(&kTable);\n\n}  // namespace\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> includes;
    std::string output, depfile, script;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-I" && i + 1 < argc)
            includes.push_back(argv[++i]);
        else if (arg == "-o" && i + 1 < argc)
            output = argv[++i];
        else if (arg == "--depfile" && i + 1 < argc)
            depfile = argv[++i];
        else if (!arg.empty() && arg[0] != '-' && script.empty())
            script = arg;
        else {
            std::cerr << "qvrc: unknown argument " << arg << "\n";
            return 2;
        }
    }
    if (script.empty() || output.empty()) {
        std::cerr << "usage: qvrc [-I folder]... -o out.cpp [--depfile out.d] script.rc\n";
        return 2;
    }
    try {
        qvrc::RcCompiler compiler(includes);
        compiler.Compile(script);
        std::string source = Source(compiler.Resources(), script);
        std::ofstream out(output, std::ios::binary | std::ios::trunc);
        out << source;
        if (!out) {
            std::cerr << "qvrc: cannot write " << output << "\n";
            return 1;
        }
        if (!depfile.empty()) {
            std::ofstream deps(depfile, std::ios::trunc);
            deps << output << ":";
            for (const std::string& dependency : compiler.Dependencies()) deps << " \\\n  " << dependency;
            deps << "\n";
        }
    } catch (const qvrc::RcError& error) {
        std::cerr << "qvrc: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
