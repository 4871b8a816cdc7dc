// A tiny "Image.Patterns" package made by our writers: a CNN model of one
// dense layer over a 4 x 4 RGB input "in" with the sinks "ProbsOutput"
// (softmax), "ConfOut" (sigmoid) and "XyMeanOut" (the dense outputs), and a
// linear classic model. The example program writes it for the host and the
// install; the tests read the same models from a folder, a zip and a blob.
#pragma once

#include "core/drennix/models/ModelPackageWriter.h"

#include "framework/Object.h"

#include <cstdint>
#include <vector>

namespace Orlix {
class CDnn;
class IModel;
} // namespace Orlix

namespace ExamplePatterns {

// The model file names.
extern const char16_t* const CnnModelName;        // "Image.Example.cnnmodel"
extern const char16_t* const CnnBlobModelName;    // "Image.ExampleBlob.cnnmodel", a string blob of the zip
extern const char16_t* const ClassifierModelName; // "Image.ExampleClassifier.imodel"

constexpr int InputSide = 4;
constexpr int OutputCount = 3;

// The network with seeded weights, on the process's math engine.
Twk::CPtr<Orlix::CDnn> CreateNetwork();
// The ".cnnmodel" file of the network, its image filler taking each channel
// as v / 255.
std::vector<uint8_t> CnnModelFile();
Twk::CPtr<Orlix::IModel> CreateClassifier();
// The ".imodel" file: the classifier's model record.
std::vector<uint8_t> ClassifierModelFile();

// The folder package: the CNN model and the classifier as files.
Drennix::CModelPackageWriter FolderPackage();
// The zip package: the CNN model as an entry and as a string blob, and the
// classifier, with the zip's "Description".
Drennix::CModelPackageWriter ZipPackage();

} // namespace ExamplePatterns
