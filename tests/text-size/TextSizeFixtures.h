// Fixtures of the text-size tests: both models of the finder installed in a
// fresh model folder, and a model with a fixed line probability.
#pragma once

#include "image/text/TextSizeFinder.h"

#include "platform/ml/Model.h"

namespace TextSizeTests {

// The merge-direction model and the line model become those of the finders
// and mergers made next.
void InstallModels( const Twk::CPtr<Orlix::IModel>& mergeDirection, const Twk::CPtr<Orlix::IModel>& line );
// The shipped models are searched alone again.
void UninstallModels();

// A line model answering class 1 with the probability (merge direction: parallel).
Twk::CPtr<Orlix::IModel> FixedLineModel( double probability );

// A finder with a fixed line model, the merger's lines parallel.
Twk::CPtr<Image::CTextSizeFinder> FinderWithLineProbability( double probability );

} // namespace TextSizeTests
