// The CNN passport crop classifier over networks of fixed answers: batches and
// single images, the feature arrays, its record and the malformed networks.
#include "image/identity/CnnPassportCropClassifier.h"
#include "image/identity/PassportHypoteses.h"
#include "image/models/SourceBlobFillers.h"
#include "image/module/Module.h"

#include "platform/ml/Dnn.h"

#include "tools/passport-models/PassportNetworks.h"

#include "tests/identity/PassportFixtures.h"
#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using Image::CCnnPassportCropClassifier;
using PassportModels::CPageNetwork;
using PassportModels::PageSide;
using TestSupport::CBytes;

// A page of one colour. The red value goes into the third member of the colour, while the other
// two members hold fixed 10 and 200, so an answer taken from the wrong channel would not match
// what RedValue predicts.
Twk::CPtr<Image::IImage> Page( uint8_t red, int side = PageSide )
{
	return PassportTests::RgbImage( side, side, [red]( int, int ) { return Image::CRGBColor{ 10, 200, red }; } );
}

// The value a colour byte is expected to have inside the network: 0..255 is mapped linearly to
// -1..1, so 0 gives -1, 255 gives 1 and 128 gives about 0.004.
float RedValue( uint8_t red )
{
	return 2.f * red / 255.f - 1.f;
}

// Stores the classifier and loads the bytes into an object created by its registered name.
// LoadRecord gives the number of bytes left unread, so 0 means the record was consumed to its end.
// The cast yields null if the name creates some other class, which is why callers compare the
// result with nullptr.
Twk::CPtr<CCnnPassportCropClassifier> Reloaded( CCnnPassportCropClassifier& classifier )
{
	const CBytes bytes = TestSupport::StoreRecord( classifier );
	const auto loaded = Image::CreateObject<Image::ICnnPassportCropClassifier>( u"Image.CCnnPassportCropClassifier" );
	EXPECT_EQ( TestSupport::LoadRecord( *loaded, bytes ), 0 );
	return Twk::CPtr<CCnnPassportCropClassifier>( dynamic_cast<CCnnPassportCropClassifier*>( loaded.Ptr() ) );
}

TEST( CnnPassportCropClassifierTest, BatchesGiveOneValuePerImageAsTheSingleCallDoes )
{
	const auto classifier = PassportModels::MeanRedPageClassifier( 0.5f, 0.25f );
	EXPECT_TRUE( classifier->IsValid() );
	// Both ends and the middle of the byte range. With scale 0.5 and shift 0.25 the expected
	// answers are -0.25 for 0, about 0.252 for 128 and 0.75 for 255.
	const uint8_t reds[] = { 0, 128, 255 };
	Twk::CArray<Twk::CPtr<Image::IImage>> images;
	for( const uint8_t red : reds ) {
		images.push_back( Page( red ) );
	}
	Twk::CArray<float> values;
	// This network has no geometry source, so each image gets an empty feature array, but there
	// must still be one array per image.
	classifier->Classify( images, Twk::CArray<Twk::CArray<float>>( 3 ), values );
	ASSERT_EQ( values.size(), 3u );
	for( size_t i = 0; i < 3; i++ ) {
		EXPECT_NEAR( values[i], 0.5f * RedValue( reds[i] ) + 0.25f, 1e-6 );
		// Only the formula is compared with a tolerance. A single call and a batch of one must
		// equal the value from the batch of three exactly, so an image's answer may not depend on
		// its neighbours.
		EXPECT_EQ( classifier->Classify( images[i].Ptr(), {} ), values[i] );
		Twk::CArray<float> one;
		classifier->Classify( { images[i] }, Twk::CArray<Twk::CArray<float>>( 1 ), one );
		EXPECT_EQ( one, Twk::CArray<float>{ values[i] } );
	}
	// No images: nothing run, nothing given.
	values.assign( 2, 1.f );
	// The output starts with two stale values, so the check below shows that the call clears it
	// even when there is no work.
	classifier->Classify( {}, {}, values );
	EXPECT_TRUE( values.empty() );
	// Without a geometry filler the feature arrays are still counted.
	EXPECT_INTERNAL_ERROR( classifier->Classify( images, Twk::CArray<Twk::CArray<float>>( 2 ), values ) );
	// The image filler's own errors: a page of another size or kind.
	EXPECT_INTERNAL_ERROR( classifier->Classify( Page( 0, 40 ).Ptr(), {} ) );
	EXPECT_INTERNAL_ERROR( classifier->Classify( PassportTests::NewImage( PageSide, PageSide, Image::ICT_Gray ).Ptr(), {} ) );
}

// The answer is the weighted sum of the features plus the bias: 1 * 1 + 10 * 2 + 0.5 = 21.5 for
// the first page and -3 + 0 + 0.5 = -2.5 for the second. Unequal weights reveal swapped features,
// and unequal rows reveal features given to the wrong image.
TEST( CnnPassportCropClassifierTest, GeometryFeaturesReachTheirSource )
{
	CPageNetwork description;
	description.GeometrySources = 1;
	description.GeometryFeatures = 2;
	description.Weights = { 1.f, 10.f };
	description.Biases = { 0.5f };
	const auto classifier = PassportModels::BuildPageClassifier( description );
	EXPECT_TRUE( classifier->IsValid() );
	Twk::CArray<float> values;
	classifier->Classify( { Page( 0 ), Page( 9 ) }, { { 1.f, 2.f }, { -3.f, 0.f } }, values );
	EXPECT_EQ( values, ( Twk::CArray<float>{ 21.5f, -2.5f } ) );
	EXPECT_EQ( classifier->Classify( Page( 0 ).Ptr(), { 0.f, 1.f } ), 10.5f );
	// One feature where the network's source takes two is an error; it is not padded.
	EXPECT_INTERNAL_ERROR( classifier->Classify( Page( 0 ).Ptr(), { 1.f } ) );
}

TEST( CnnPassportCropClassifierTest, RecordKeepsNetworkAndTag )
{
	// -1 is also the tag of a new classifier, so only 7 proves that loading really sets it.
	for( const int32_t tag : { -1, 7 } ) {
		const auto classifier = PassportModels::MeanRedPageClassifier( 0.5f, 0.25f );
		classifier->SetTag( tag );
		const auto loaded = Reloaded( *classifier );
		ASSERT_NE( loaded, nullptr );
		EXPECT_EQ( loaded->GetTag(), tag );
		EXPECT_TRUE( loaded->IsValid() );
		EXPECT_EQ( loaded->Classify( Page( 200 ).Ptr(), {} ), classifier->Classify( Page( 200 ).Ptr(), {} ) );
		// The record ends with the tag's four bytes.
		const CBytes bytes = TestSupport::StoreRecord( *classifier );
		// The tag is stored as a raw 32-bit integer. It is copied out with memcpy because its
		// place in the byte array need not be aligned.
		int32_t stored = 0;
		std::memcpy( &stored, bytes.data() + bytes.size() - 4, 4 );
		EXPECT_EQ( stored, tag );
	}
	EXPECT_EQ( CCnnPassportCropClassifier().GetTag(), -1 );
}

TEST( CnnPassportCropClassifierTest, DamagedOrForeignRecordsAreBadArchives )
{
	const auto classifier = PassportModels::ConstantPageClassifier( 0.25f );
	const CBytes good = TestSupport::StoreRecord( *classifier );
	// The first byte is the record's version and the second the version of the network wrapper.
	// The cases below overwrite these two positions, so they depend on this layout.
	ASSERT_EQ( good[0], 0 );
	// Records forged around the network's own: the filler slot holds the
	// given object, and the count says count fillers.
	const auto forged = [&]( const Twk::IObject* filler, uint64_t count ) {
		// The writes follow the order in which the record is read: two versions, the network, the
		// filler count, the filler, the blob's type and seven dimensions, then the tag. A change
		// of the record's format has to be repeated here.
		return TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) {
			archive.WriteCompact( 0 );
			archive.WriteCompact( 0 );
			classifier->Network.GetDnn()->Serialize( archive );
			archive.WriteCompact( count );
			archive.WriteObject( filler );
			archive.WriteCompact( Orlix::CT_Float );
			for( const int dim : { 1, 1, 1, PageSide, PageSide, 1, 3 } ) {
				archive.WriteCompact( static_cast<uint64_t>( dim ) );
			}
			const int32_t tag = 3;
			archive.Write( &tag, 4 );
		} );
	};
	const Twk::CPtr<Image::CImageSourceBlobFiller> filler = new Image::CImageSourceBlobFiller;
	const Twk::CPtr<Image::IPassportHypotesis> foreign = new Image::CPassportHypotesis;
	CCnnPassportCropClassifier fromForged;
	// A forged record with the right filler and count must load. Without this control the forged
	// cases below could fail because of the forging itself and not because of the filler or the
	// count.
	TestSupport::LoadRecord( fromForged, forged( filler.Ptr(), 1 ) );
	EXPECT_EQ( fromForged.GetTag(), 3 );
	CBytes versionOne = good;
	versionOne[0] = 1;
	CBytes wrapperVersionOne = good;
	wrapperVersionOne[1] = 1;
	// Each case spoils one thing. Cutting two bytes leaves half of the four-byte tag, and the
	// count of two is followed by a single filler object.
	const struct {
		const char* Name;
		CBytes Bytes;
	} cases[] = {
		{ "version 1", versionOne },
		{ "wrapper version 1", wrapperVersionOne },
		{ "cut in the network", TestSupport::Truncated( good, good.size() / 2 ) },
		{ "cut before the tag", TestSupport::Truncated( good, good.size() - 2 ) },
		{ "a filler of another class", forged( foreign.Ptr(), 1 ) },
		{ "no filler", forged( nullptr, 1 ) },
		{ "two fillers counted", forged( filler.Ptr(), 2 ) },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		// A new classifier for each case, so nothing read from one damaged record carries over to
		// the next.
		CCnnPassportCropClassifier loaded;
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( loaded, c.Bytes ), Twk::ERR_BAD_ARCHIVE );
	}
	// An empty classifier is not stored.
	CCnnPassportCropClassifier empty;
	EXPECT_FALSE( empty.IsValid() );
	EXPECT_CHECK_ERROR( TestSupport::StoreRecord( empty ), Twk::ERR_BAD_ARCHIVE );
}

TEST( CnnPassportCropClassifierTest, MalformedNetworksAreInternalErrors )
{
	// Applies one change to a default description and builds it, so each case differs from a
	// usable network only in what its lambda sets.
	const auto variant = []( auto change ) {
		CPageNetwork description;
		change( description );
		return PassportModels::BuildPageClassifier( description );
	};
	// The classifiers are built while the table is initialised, outside any expectation. Building
	// therefore has to accept malformed networks, and the error is expected only from Classify.
	const struct {
		const char* Name;
		Twk::CPtr<CCnnPassportCropClassifier> Classifier;
	} cases[] = {
		{ "two image fillers", variant( []( CPageNetwork& d ) { d.ImageSources = 2; } ) },
		{ "no image filler", variant( []( CPageNetwork& d ) {
			 d.ImageSources = 0;
			 d.GeometrySources = 1;
			 d.Weights = { 0.f, 0.f };
		 } ) },
		{ "two geometry fillers", variant( []( CPageNetwork& d ) {
			 d.GeometrySources = 2;
			 d.Weights = { 0.f, 0.f };
		 } ) },
		{ "two sinks", variant( []( CPageNetwork& d ) { d.TwoSinks = true; } ) },
		{ "two outputs per image", variant( []( CPageNetwork& d ) { d.Biases = { 0.f, 1.f }; } ) },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		Twk::CArray<float> values;
		EXPECT_INTERNAL_ERROR( c.Classifier->Classify( { Page( 0 ) }, { { 0.f, 0.f } }, values ) );
		// They are stored and read back as they are.
		EXPECT_NE( Reloaded( *c.Classifier ), nullptr );
	}
}

} // namespace
