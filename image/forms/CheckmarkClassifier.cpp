/*
 * Decides what a check box in an image holds by running a neural network on a normalised picture
 * of the box. PrepareImage narrows the rectangle with NarrowCheckmarkRect and TrimProfile, centres
 * the result on a white canvas and stretches it to the network's input size. Classify takes such a
 * picture and chooses among the first three classes, while IsMarked prepares and recognises in one
 * call and weighs all four. Both go through RunCheckmarkNetwork, which checks the output before it
 * is used. The class has no fields, so the prepared picture is all that passes from PrepareImage
 * to Classify.
 */
#include "image/forms/CheckmarkClassifier.h"

#include "image/model/ImageInfo.h"
#include "image/models/CnnRunner.h"
#include "image/models/PatternsManager.h"
#include "image/module/BlankImageColor.h"
#include "image/module/Image.h"
#include "image/module/ImageServices.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/TransformerHelpers.h"

#include "platform/ml/DnnBlob.h"

#include "framework/Containers.h"
#include "framework/Errors.h"
#include "framework/Factory.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace Image {

const char16_t* const CCheckmarkClassifier::ModelName = u"CheckmarkClassifier.cnnmodel";

namespace {

// How far the network's probabilities may sum from 1.
constexpr double SumTolerance = 0.001;
// Created images: rows aligned as the image services' own.
constexpr int CreationFlags = 4;
// The share of a profile's excess ink that trimming removes.
constexpr double TrimmedShare = 0.1;
// Profiles shorter than this are not trimmed further.
constexpr int LeastTrimmedLength = 10;

Twk::CRect Bounds( IImage* image )
{
	const Twk::CPtr<IImageInfo> info = image->GetImageInfo();
	return Twk::CRect( 0, 0, info->GetWidth(), info->GetHeight() );
}

// The index of the largest value; the first of equal ones.
template<size_t N>
int32_t MostProbable( const std::array<float, 4>& probabilities )
{
	// N limits the search, not the array: with { 0.2, 0.1, 0.05, 0.65 } N = 3 gives class 0 and N
	// = 4 gives class 3.
	int32_t best = 0;
	for( int32_t k = 1; k < static_cast<int32_t>( N ); k++ ) {
		if( probabilities[static_cast<size_t>( k )] > probabilities[static_cast<size_t>( best )] ) {
			best = k;
		}
	}
	return best;
}

} // namespace

void TrimProfile( std::span<const int32_t> profile, int& first, int& end )
{
	TWK_ASSERT( !profile.empty() );
	const int n = static_cast<int>( profile.size() );
	const int32_t least = *std::min_element( profile.begin(), profile.end() );
	const int64_t total = std::accumulate( profile.begin(), profile.end(), int64_t{ 0 } );
	first = 0;
	end = n;
	// The excess is what the entries hold above the least one, so a uniform background costs
	// nothing. An excess below 10 gives a budget below 1, and the profile stays whole.
	const int64_t budget = static_cast<int64_t>( static_cast<double>( total - int64_t{ n } * least ) * TrimmedShare );
	if( budget < 1 ) {
		return;
	}
	int64_t left = 0;
	int64_t right = 0;
	// Checked before each cut, so the last possible cut goes from ten entries to nine; a profile
	// that starts with fewer than ten is not cut at all.
	while( end - first >= LeastTrimmedLength ) {
		// On a tie the end is cut, so the first cut is made there. Entries equal to the least add
		// nothing to either side's loss, so a flat margin is removed without using the budget.
		if( left < right ) {
			left += profile[static_cast<size_t>( first )] - least;
			first++;
		} else {
			right += profile[static_cast<size_t>( end - 1 )] - least;
			end--;
		}
		// Tested after the cut: the entry that reaches the budget is gone too. With a budget of 10
		// and a last entry 95 above the least, that one entry is removed and trimming stops.
		if( left + right >= budget ) {
			break;
		}
	}
}

Twk::CRect NarrowCheckmarkRect( IImage* image, const Twk::CRect& rectangle )
{
	TWK_ASSERT( image != nullptr );
	const Twk::CRect part = Twk::CRect::Intersection( rectangle, Bounds( image ) );
	TWK_ASSERT( !part.IsEmpty() );
	const Twk::CPtr<IImage> gray = ConvertColorityToGray( CutRect( image, part, nullptr ).Ptr(), nullptr );
	// Both profiles are gathered in one pass and indexed from the corner of the cut part, not of
	// the image.
	Twk::CArray<int32_t> columns( static_cast<size_t>( part.Width() ), 0 );
	Twk::CArray<int32_t> rows( static_cast<size_t>( part.Height() ), 0 );
	{
		const auto reader = GetTypedImageReader<CGrayColor>( gray.Ptr() );
		for( int y = 0; y < part.Height(); y++ ) {
			const CGrayColor* line = reader->GetLine( y );
			int32_t sum = 0;
			for( int x = 0; x < part.Width(); x++ ) {
				columns[static_cast<size_t>( x )] += line[x];
				sum += line[x];
			}
			rows[static_cast<size_t>( y )] = sum;
			reader->ReleaseLine( y );
		}
	}
	int firstColumn = 0;
	int endColumn = 0;
	int firstRow = 0;
	int endRow = 0;
	// The two directions are trimmed independently: the row sums still include the columns that
	// have just been trimmed away.
	TrimProfile( columns, firstColumn, endColumn );
	TrimProfile( rows, firstRow, endRow );
	// Adding the corner of the clipped part brings the ranges back to image coordinates. The ends
	// are exclusive, as the right and bottom of a rectangle are.
	return Twk::CRect( part.left + firstColumn, part.top + firstRow, part.left + endColumn, part.top + endRow );
}

void RunCheckmarkNetwork( IImage* image, std::array<float, 4>& probabilities )
{
	TWK_ASSERT( image != nullptr );
	const Twk::CPtr<Cnn::IStorage> storage = CTolvarenCorePatternsManager::Get()->GetCnnStorage( CCheckmarkClassifier::ModelName );
	{
		Cnn::CImageRunner runner( storage.Ptr() );
		runner.SetImageInput( image );
		runner.Run( false );
		const Twk::CPtr<Orlix::CDnnBlob> output = runner.GetOutput( "ProbsOutput" );
		TWK_ASSERT( output != nullptr );
		// Must hold before the copy, since the target array has room for exactly four values.
		TWK_ASSERT( output->GetDataSize() == CCheckmarkClassifier::ClassCount );
		output->CopyTo( probabilities.data(), CCheckmarkClassifier::ClassCount );
	}
	double sum = 0;
	bool finite = true;
	for( const float p : probabilities ) {
		finite = finite && std::isfinite( p );
		sum += p;
	}
	// Written so that a NaN or an infinity is refused too.
	TWK_ASSERT( finite && std::fabs( 1 - sum ) <= SumTolerance );
}

void CCheckmarkClassifier::PrepareImage( Twk::CPtr<IImage>& prepared, IImage* image, const Twk::CRect& rectangle )
{
	TWK_ASSERT( image != nullptr );
	const Twk::CPtr<IImageServices> services = GetImageServices();
	const Twk::CRect box = NarrowCheckmarkRect( image, rectangle );
	const int side = std::max( box.Width(), box.Height() );
	// About three times the box around it.
	Twk::CRect context = box;
	// The longer side becomes exactly 3 * side, the other that or one less through rounding. A 20
	// x 12 box grows by 20 and 24 on each side to 60 x 60; a 21 x 12 box becomes 63 x 62.
	context.Inflate( ( 3 * side - box.Width() ) / 2, ( 3 * side - box.Height() ) / 2 );
	const int canvasSide = std::max( context.Width(), context.Height() );
	// Made first: a canvas too large is refused before anything is cut.
	Twk::CPtr<IImage> canvas =
		services->CreateFilledImage( canvasSide, canvasSide, 0, WhiteBlankImageColor, image->GetColorType(), CreationFlags );
	const Twk::CRect part = Twk::CRect::Intersection( context, Bounds( image ) );
	const Twk::CPtr<IImage> cut = CutRect( image, part, nullptr );
	// The context centred, the part outside the image left white.
	const Twk::CPoint offset( ( canvasSide - context.Width() ) / 2 + ( part.left - context.left ),
		( canvasSide - context.Height() ) / 2 + ( part.top - context.top ) );
	services->CopyImageFragment( cut.Ptr(), canvas.Ptr(), offset, nullptr );
	// Has to precede the stretching: interpolation yields intermediate levels, which a two-level
	// image can't hold.
	if( canvas->GetColorType() == ICT_BlackWhite ) {
		canvas = ConvertColorityToGray( canvas.Ptr(), nullptr );
	}
	prepared = StretchImageToSize( canvas.Ptr(), Twk::CSize( BoxSide, BoxSide ), 0, 0, SM_Interpolating, nullptr );
}

void CCheckmarkClassifier::Classify( CCheckmarkClassification& result, IImage* prepared )
{
	TWK_ASSERT( prepared != nullptr );
	const Twk::CPtr<IImageInfo> info = prepared->GetImageInfo();
	TWK_ASSERT( info->GetWidth() == BoxSide && info->GetHeight() == BoxSide );
	std::array<float, 4> probabilities{};
	RunCheckmarkNetwork( prepared, probabilities );
	result.Class = MostProbable<3>( probabilities );
	// The empty class is left out, so these three need not sum to 1, and Class names the best of
	// them even when the box is most probably empty.
	std::copy_n( probabilities.begin(), 3, result.Probabilities.begin() );
}

bool CCheckmarkClassifier::IsMarked( IImage* image, const Twk::CRect& rectangle )
{
	TWK_ASSERT( image != nullptr );
	// Stricter than PrepareImage, which accepts a rectangle that merely overlaps the image and
	// clips it.
	TWK_ASSERT( Bounds( image ).Contains( rectangle ) );
	Twk::CPtr<IImage> prepared;
	static_cast<ICheckmarkClassifier*>( this )->PrepareImage( prepared, image, rectangle );
	std::array<float, 4> probabilities{};
	RunCheckmarkNetwork( prepared.Ptr(), probabilities );
	// The empty class comes last and wins only when strictly greater, so a tie such as { 0.5, 0,
	// 0, 0.5 } counts as marked.
	return MostProbable<4>( probabilities ) != EmptyClass;
}

TWK_REGISTER_CLASS( CCheckmarkClassifier, u"Image.CheckmarkClassifier" );

} // namespace Image
