/*
 * Puts fixed-answer models in place of the finder's real ones, either through an installed package
 * or, for the line model, directly through the finder's constructor.
 */
#include "tests/text-size/TextSizeFixtures.h"

#include "tools/text-models/TextModelFitting.h"

#include "tests/support/ModelInstall.h"
#include "tests/text-merger/MergerFixtures.h"

namespace TextSizeTests {

void InstallModels( const Twk::CPtr<Orlix::IModel>& mergeDirection, const Twk::CPtr<Orlix::IModel>& line )
{
	ModelInstall::InstallModels( { { TextModels::MergeDirectionModelName, mergeDirection }, { TextModels::LineModelName, line } } );
}

void UninstallModels()
{
	ModelInstall::Uninstall();
}

Twk::CPtr<Orlix::IModel> FixedLineModel( double probability )
{
	// The fixed model takes the probability of class 0, so 0.9 for a line is passed as 0.1.
	return Twk::CPtr<Orlix::IModel>( new MergerTests::CFixedAnswerModel( 1 - probability ) );
}

Twk::CPtr<Image::CTextSizeFinder> FinderWithLineProbability( double probability )
{
	return Twk::CPtr<Image::CTextSizeFinder>( new Image::CTextSizeFinder( FixedLineModel( probability ) ) );
}

} // namespace TextSizeTests
