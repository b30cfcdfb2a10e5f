// What the views and their canvases need of the window they live in when they save: the last
// image folder and save filter (read and updated by the save-as dialog), whether shapes go into
// the file as a layer, the path of the next quick save and the resolution written with a layer.
// The window owns one and hands it to every view it makes; the views made without a window
// (tests, tools) share one with the defaults.
#pragma once

#include <QDir>
#include <QString>
#include <functional>
#include <memory>

struct KvSaveContext {
    QString workDir = QDir::homePath();
    QString imageFilter = QStringLiteral("*.jpg");
    bool withLayer = true;
    // The path of the next quick save; empty (or no hook): nothing is saved.
    std::function<QString()> quickSavePath;
    // The resolution written with the shape layer; no hook: the canvas's own.
    std::function<double()> layerResolution;
};
