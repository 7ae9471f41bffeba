// Images by name among the extension's resources. The stand-in never decodes
// them: an image is its name and the file it came from, which is what the
// host needs to draw it.
#pragma once
#include <memory>
#include <string>

class NSImage {
public:
    NSImage(std::string name, std::string path) : _name(std::move(name)), _path(std::move(path)) {}

    // Looks for <name>, then <name>.png/.pdf/.icns/.tiff/.jpg/.svg in the
    // main bundle's resource directory. nullptr when there is none.
    static std::shared_ptr<NSImage> imageNamed(const std::string& name);

    const std::string& name() const { return _name; }
    const std::string& path() const { return _path; }

private:
    std::string _name;
    std::string _path;
};
