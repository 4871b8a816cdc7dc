// A stand-in for the trained line model: a logistic model over the 141 line
// features, fitted on the merger's line candidates of rendered pages (those
// lying on one text line as lines, those of photos, rules and noise as
// others) and on images of rules, blocks and noise.
#pragma once

#include "framework/Object.h"

namespace Orlix {
class IModel;
}

namespace LineSurrogate {

struct CTraining {
	Twk::CPtr<Orlix::IModel> Model;
	int Samples = 0;
	// Training samples the model labels right.
	double Accuracy = 0;
};

// Trained once per process; leaves no model installed.
const CTraining& Trained();

} // namespace LineSurrogate
