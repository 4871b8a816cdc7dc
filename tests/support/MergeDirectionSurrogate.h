// A stand-in for the trained merge-direction model: a logistic model fitted
// on the direction features of letters of rendered pages, horizontal lines
// labelled parallel to the dominant direction and vertical text across it
// (both also with the dominant direction turned by 90 degrees). Also the
// installation of a model as the one that the mergers made next take.
#pragma once

#include "image/text/LetterAreas.h"

#include "tests/support/RenderedPages.h"

#include "framework/Object.h"

namespace Orlix {
class IModel;
}

namespace MergeDirectionSurrogate {

// The model's record is written by our writer into a new folder that the
// setting "PatternsFolders" names, and the cached models are dropped.
void InstallMergeDirectionModel( const Twk::CPtr<Orlix::IModel>& model );
// Drops the setting and the cached models.
void UninstallMergeDirectionModel();

// The letters of a rendered page that the training and the tests take:
// black areas (dark) and white areas (light) of a plausible letter size,
// without the holes of black letters (what the area classifier drops).
void PageLetters( Image::IImage* image, Twk::CArray<Image::CLetterArea>& dark, Twk::CArray<Image::CLetterArea>& light );

struct CTraining {
	Twk::CPtr<Orlix::IModel> Model;
	int Samples = 0;
	// Training samples the model labels right.
	double Accuracy = 0;
};

// Trained once per process; leaves no model installed.
const CTraining& Trained();

} // namespace MergeDirectionSurrogate
