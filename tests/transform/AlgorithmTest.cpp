// Algorithm descriptors and arrays: their operations, their records with a
// damaged-record table, and CreateAlgorithm / ApplyAlgorithm with a spy
// transformer that records what it is handed.
#include "tests/transform/TransformFixtures.h"

#include "image/module/ErrorIds.h"
#include "image/transform/Algorithm.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/ImageTransformer.h"
#include "image/transform/TransformerParams.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace TransformTests;
using TestSupport::CBytes;

// Hands back its source; counts its creations and keeps its last arguments.
class CSpyTransformer : public Image::CSizeKeepingImageTransformer {
public:
	// Static, because ApplyAlgorithm creates the transformer from its name and the test never
	// holds the instance. The count is never reset, so tests compare differences.
	static inline int Created = 0;
	// Plain pointers that own nothing: they serve for comparison while the test still holds the
	// objects.
	static inline Image::IImage* LastSource = nullptr;
	static inline Twk::IObject* LastParams = nullptr;
	static inline Image::ICompoundCoordinatesConverter* LastChain = nullptr;

	CSpyTransformer() { Created++; }
	Twk::CPtr<Image::IImage> Transform( Image::IImage* source, Twk::IObject* params, Image::ICompoundCoordinatesConverter* chain ) override
	{
		LastSource = source;
		LastParams = params;
		LastChain = chain;
		// Returns the very object it was given, so a caller can check by identity that the result
		// is handed back unchanged.
		return source;
	}
};

// Makes the spy available by name, which is the only way an algorithm descriptor refers to its
// transformer.
TWK_REGISTER_CLASS( CSpyTransformer, u"Test.SpyTransformer" );

Twk::CPtr<Image::IAlgorithmArray> NewArray()
{
	return Twk::CreateObject<Image::IAlgorithmArray>( u"Image.AlgorithmArray" );
}

Twk::CPtr<Image::IMirrorParams> MirrorParams( int mode )
{
	const Twk::CPtr<Image::IMirrorParams> params = Twk::CreateObject<Image::IMirrorParams>( u"Image.MirrorParams" );
	params->SetMode( mode );
	return params;
}

TEST( AlgorithmTest, DescriptorHoldsNameAndParameters )
{
	const Twk::CPtr<Image::IAlgorithm> byName = Twk::CreateObject<Image::IAlgorithm>( u"Image.AlgorithmClass" );
	EXPECT_TRUE( byName->GetTransformerName().IsEmpty() );
	EXPECT_EQ( byName->GetParams(), nullptr );
	// No transformer is registered under the empty name.
	const Twk::CPtr<Image::IImage> image = RasterImage( RandomRaster( 3, 2, CV_8UC1, 1 ) );
	// The name is looked up when the algorithm is applied, not when the descriptor is created, so
	// a descriptor with an unknown name can exist and be stored.
	EXPECT_CHECK_ERROR( Image::ApplyAlgorithm( image.Ptr(), byName.Ptr(), nullptr ), Twk::ERR_UNKNOWN_CLASS_NAME );

	const Twk::CPtr<Image::IMirrorParams> params = MirrorParams( 1 );
	const Twk::CPtr<Image::IAlgorithm> algorithm = Image::CreateAlgorithm( u"Image.MirrorTransformer", params.Ptr() );
	EXPECT_EQ( algorithm->GetTransformerName(), Twk::CUnicodeString( u"Image.MirrorTransformer" ) );
	// The object itself, not a copy: later changes are seen.
	EXPECT_EQ( algorithm->GetParams().Ptr(), static_cast<Twk::IObject*>( params.Ptr() ) );
	// Parameters are optional; a null stays null and is not replaced by a default object.
	EXPECT_EQ( Image::CreateAlgorithm( u"Image.TranspositionImageTransformer", nullptr )->GetParams(), nullptr );
}

TEST( AlgorithmTest, SettingTheHeldParametersAgainKeepsThemAlive )
{
	const Twk::CPtr<Image::IAlgorithm> algorithm = Image::CreateAlgorithm( u"Image.MirrorTransformer", nullptr );
	Twk::CPtr<Image::IMirrorParams> held = MirrorParams( 1 );
	algorithm->SetParams( held.Ptr() );
	// The raw pointer is taken before Release, which leaves held without an object to refer to.
	Twk::IObject* params = held.Ptr();
	held.Release();
	// The descriptor holds the only count, and is given the same object.
	ASSERT_EQ( params->RefCount(), 1 );
	// A setter that dropped the old object before taking a count on the new one would destroy it
	// here, as both are the same object with a count of 1.
	algorithm->SetParams( params );
	ASSERT_EQ( params->RefCount(), 1 );
	EXPECT_EQ( Twk::CheckedCast<Image::IMirrorParams>( algorithm->GetParams() )->GetMode(), 1 );
	algorithm->SetParams( nullptr );
	EXPECT_EQ( algorithm->GetParams(), nullptr );
}

TEST( AlgorithmTest, ArrayKeepsOrderAndChecksIndices )
{
	const Twk::CPtr<Image::IAlgorithmArray> array = NewArray();
	EXPECT_EQ( array->GetCount(), 0 );
	const Twk::CPtr<Image::IAlgorithm> first = Image::CreateAlgorithm( u"A", nullptr );
	const Twk::CPtr<Image::IAlgorithm> second = Image::CreateAlgorithm( u"B", nullptr );
	array->Add( first.Ptr() );
	array->Add( second.Ptr() );
	// The same descriptor is added twice on purpose: the array keeps duplicates, in the order they
	// were added, and holds the objects themselves.
	array->Add( first.Ptr() );
	ASSERT_EQ( array->GetCount(), 3 );
	EXPECT_EQ( array->GetAt( 0 ), first );
	EXPECT_EQ( array->GetAt( 1 ), second );
	EXPECT_EQ( array->GetAt( 2 ), first );
	// The first index past the end, equal to the count, must already be refused.
	EXPECT_INTERNAL_ERROR( array->GetAt( 3 ) );
	EXPECT_INTERNAL_ERROR( array->GetAt( -1 ) );
	EXPECT_INTERNAL_ERROR( array->Add( nullptr ) );
}

TEST( AlgorithmTest, RecordsRoundTrip )
{
	// An empty array: version 0 and a count of 0.
	const Twk::CPtr<Image::IAlgorithmArray> empty = NewArray();
	// Five bytes: one for the version in compact form and four for the 32-bit count.
	EXPECT_EQ( TestSupport::StoreRecord( *empty ), ( CBytes{ 0, 0, 0, 0, 0 } ) );

	const Twk::CPtr<Image::IAlgorithmArray> array = NewArray();
	array->Add( Image::CreateAlgorithm( u"Image.MirrorTransformer", MirrorParams( 1 ).Ptr() ).Ptr() );
	array->Add( Image::CreateAlgorithm( u"Image.TranspositionImageTransformer", nullptr ).Ptr() );
	const CBytes bytes = TestSupport::StoreRecord( *array );

	// Loading replaces what the array held.
	const Twk::CPtr<Image::IAlgorithmArray> loaded = NewArray();
	loaded->Add( Image::CreateAlgorithm( u"Old", nullptr ).Ptr() );
	EXPECT_EQ( TestSupport::LoadRecord( *loaded, bytes ), 0 );
	ASSERT_EQ( loaded->GetCount(), 2 );
	EXPECT_EQ( loaded->GetAt( 0 )->GetTransformerName(), Twk::CUnicodeString( u"Image.MirrorTransformer" ) );
	// The checked cast shows that the parameters came back as an object of their own class, with
	// the mode that was set.
	EXPECT_EQ( Twk::CheckedCast<Image::IMirrorParams>( loaded->GetAt( 0 )->GetParams() )->GetMode(), 1 );
	EXPECT_EQ( loaded->GetAt( 1 )->GetTransformerName(), Twk::CUnicodeString( u"Image.TranspositionImageTransformer" ) );
	EXPECT_EQ( loaded->GetAt( 1 )->GetParams(), nullptr );
	// Storing the loaded array again must give the same bytes, which also covers anything the
	// getters above do not show.
	EXPECT_EQ( TestSupport::StoreRecord( *loaded ), bytes );

	// An empty record is a valid one: loading it removes the two elements and is not treated as
	// nothing to do.
	EXPECT_EQ( TestSupport::LoadRecord( *loaded, TestSupport::StoreRecord( *empty ) ), 0 );
	EXPECT_EQ( loaded->GetCount(), 0 );
}

// Each row breaks a stored array; the array that loads it keeps its element.
TEST( AlgorithmTest, DamagedArrayRecordsAreRefused )
{
	// Writes the header and the elements by hand, so that a row can give a count or version that
	// does not match what follows; the array's own storing could not produce such records.
	const auto store = []( const std::function<void( Twk::CArchive& )>& elements, int32_t count, int version = 0 ) {
		return TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) {
			archive.WriteCompact( static_cast<uint64_t>( version ) );
			archive << count;
			elements( archive );
		} );
	};
	const Twk::CPtr<Image::IAlgorithm> descriptor = Image::CreateAlgorithm( u"X", nullptr );
	// An object that can be stored and loaded perfectly well, but is no algorithm, so only a check
	// of the element's type can refuse it.
	const Twk::CPtr<Image::IMirrorParams> foreign = MirrorParams( 0 );
	// The count is the second argument of store and the version the third. The newer version comes
	// with a count of 0, so nothing but the version can be wrong. In the truncated row the version
	// byte is followed by two of the four bytes of the count.
	const struct {
		const char* Name;
		CBytes Bytes;
		const Twk::CError& Error;
	} cases[] = {
		{ "null element", store( []( Twk::CArchive& a ) { a.WriteObject( nullptr ); }, 1 ), Twk::ERR_BAD_ARCHIVE },
		{ "foreign element", store( [&]( Twk::CArchive& a ) { a.WriteObject( foreign.Ptr() ); }, 1 ), Twk::ERR_BAD_ARCHIVE },
		{ "second element null", store( [&]( Twk::CArchive& a ) { a.WriteObject( descriptor.Ptr() ), a.WriteObject( nullptr ); }, 2 ),
			Twk::ERR_BAD_ARCHIVE },
		{ "unknown class", store( []( Twk::CArchive& a ) { a << Twk::CUnicodeString( u"No.Such.Class" ); }, 1 ), Twk::ERR_BAD_ARCHIVE },
		{ "negative count", store( []( Twk::CArchive& ) {}, -1 ), Twk::ERR_BAD_ARCHIVE },
		{ "count beyond the bytes", store( [&]( Twk::CArchive& a ) { a.WriteObject( descriptor.Ptr() ); }, 0x7FFFFFFF ), Twk::ERR_BAD_ARCHIVE },
		{ "missing element", store( [&]( Twk::CArchive& a ) { a.WriteObject( descriptor.Ptr() ); }, 2 ), Twk::ERR_BAD_ARCHIVE },
		{ "newer version", store( []( Twk::CArchive& ) {}, 0, 1 ), Twk::ERR_BAD_ARCHIVE_VERSION },
		{ "truncated count", CBytes{ 0, 1, 0 }, Twk::ERR_BAD_ARCHIVE },
	};
	for( const auto& c : cases ) {
		SCOPED_TRACE( c.Name );
		const Twk::CPtr<Image::IAlgorithmArray> array = NewArray();
		array->Add( descriptor.Ptr() );
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *array, c.Bytes ), c.Error );
		// The old element must survive even where a good element precedes the bad one, as in the
		// row with a null second element. Loading therefore has to read everything before it
		// replaces anything.
		ASSERT_EQ( array->GetCount(), 1 );
		EXPECT_EQ( array->GetAt( 0 ), descriptor );
	}
}

TEST( AlgorithmTest, DamagedDescriptorRecordLeavesDescriptor )
{
	const Twk::CPtr<Image::IAlgorithm> algorithm = Image::CreateAlgorithm( u"Kept", MirrorParams( 1 ).Ptr() );
	// The name can be read and only the parameters cannot, so the failure comes after half of the
	// record has been taken in.
	const CBytes unknownParams = TestSupport::StoreBytes( []( Twk::CArchive& archive ) {
		archive << Twk::CUnicodeString( u"Other" );
		archive << Twk::CUnicodeString( u"No.Such.Class" );
	} );
	EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *algorithm, unknownParams ), Twk::ERR_BAD_ARCHIVE );
	// The new name must not be assigned before the parameters are read; otherwise the descriptor
	// would pair the name Other with its old parameters.
	EXPECT_EQ( algorithm->GetTransformerName(), Twk::CUnicodeString( u"Kept" ) );
	EXPECT_NE( algorithm->GetParams(), nullptr );
}

TEST( AlgorithmTest, ApplyHandsOnSourceParametersAndChain )
{
	const Twk::CPtr<Image::IImage> image = RasterImage( RandomRaster( 5, 4, CV_8UC1, 2 ) );
	const Twk::CPtr<Image::IMirrorParams> params = MirrorParams( 0 );
	const Twk::CPtr<Image::IAlgorithm> algorithm = Image::CreateAlgorithm( u"Test.SpyTransformer", params.Ptr() );
	const Twk::CPtr<Image::ICompoundCoordinatesConverter> chain = Image::CreateCompoundCoordinatesConverter( Twk::CSize( 5, 4 ) );
	// Remembered because the counter may already include transformers made elsewhere in the run.
	const int created = CSpyTransformer::Created;
	EXPECT_EQ( Image::ApplyAlgorithm( image.Ptr(), algorithm.Ptr(), chain.Ptr() ), image );
	EXPECT_EQ( CSpyTransformer::LastSource, image.Ptr() );
	EXPECT_EQ( CSpyTransformer::LastParams, static_cast<Twk::IObject*>( params.Ptr() ) );
	EXPECT_EQ( CSpyTransformer::LastChain, chain.Ptr() );
	// The function itself appends nothing; a new transformer every time.
	EXPECT_EQ( chain->GetCount(), 0 );
	// The chain is optional, and the transformer has to receive the null itself. This also
	// overwrites the chain kept from the first call.
	Image::ApplyAlgorithm( image.Ptr(), algorithm.Ptr(), nullptr );
	EXPECT_EQ( CSpyTransformer::LastChain, nullptr );
	EXPECT_EQ( CSpyTransformer::Created, created + 2 );
}

TEST( AlgorithmTest, ApplyRunsTransformersAndPassesTheirErrors )
{
	const Twk::CPtr<Image::IImage> image = RasterImage( RandomRaster( 5, 4, CV_8UC1, 3 ) );
	// A transformer without parameters, with a chain: one converter appended.
	const Twk::CPtr<Image::ICompoundCoordinatesConverter> chain = Image::CreateCompoundCoordinatesConverter( Twk::CSize( 5, 4 ) );
	const Twk::CPtr<Image::IImage> transposed =
		Image::ApplyAlgorithm( image.Ptr(), Image::CreateAlgorithm( u"Image.TranspositionImageTransformer", nullptr ).Ptr(), chain.Ptr() );
	// The source is 5 wide and 4 high, so the transposed image is 4 wide and the chain's result
	// size becomes 4 x 5.
	EXPECT_EQ( transposed->GetImageInfo()->GetWidth(), 4 );
	EXPECT_EQ( chain->GetCount(), 1 );
	EXPECT_EQ( chain->GetResultSize(), Twk::CSize( 4, 5 ) );

	// A name that is not a transformer, and a transformer's own errors.
	EXPECT_INTERNAL_ERROR( Image::ApplyAlgorithm( image.Ptr(), Image::CreateAlgorithm( u"Image.MirrorParams", nullptr ).Ptr(), nullptr ) );
	// Here the transformer is found and run, and it is the missing parameters that it refuses.
	EXPECT_INTERNAL_ERROR( Image::ApplyAlgorithm( image.Ptr(), Image::CreateAlgorithm( u"Image.MirrorTransformer", nullptr ).Ptr(), nullptr ) );
	const Twk::CPtr<Image::IImage> wide = RasterImage( RandomRaster( 16257, 2, CV_8UC1, 4 ) );
	EXPECT_CHECK_ERROR(
		Image::ApplyAlgorithm( wide.Ptr(), Image::CreateAlgorithm( u"Image.StretchTwiceTransformer", nullptr ).Ptr(), chain.Ptr() ),
		Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG );
	// The failed call was given the same chain, which must still hold only the converter from the
	// transposition.
	EXPECT_EQ( chain->GetCount(), 1 );
}

} // namespace
