// Classic models by class name: the linear model and boosted trees classify
// dense and sparse vectors alike and as computed by hand, read back from the
// Vtm form and from model records, and damaged records are refused.
#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include "platform/ml/ClassicModels.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using TestSupport::CBytes;

// A refused vector is recorded as a test failure, and the result is returned all the same, so
// calls can be chained into a comparison.
Orlix::CClassificationResult Classify( const Orlix::IModel& model, const Orlix::CFloatVectorDesc& vector )
{
	Orlix::CClassificationResult result;
	EXPECT_TRUE( model.Classify( vector, result ) );
	return result;
}

// Weights go row by row, each row holding one weight per feature and then the free term. Two
// classes need a single row, more classes one row each: 2 classes with 3 features take 4 numbers,
// 3 classes with 1 feature take 6.
Twk::CPtr<Orlix::CLinearModel> LinearModel( int classes, int features, Twk::CArray<double> weights )
{
	const Twk::CPtr<Orlix::CLinearModel> model( new Orlix::CLinearModel );
	model->SetWeights( classes, features, weights );
	return model;
}

// Two trees over features 0 and 2 for two classes.
Twk::CPtr<Orlix::CGradientBoostModel> BoostModel()
{
	using CNode = Orlix::CGradientBoostModel::CNode;
	// A node gives feature, threshold, left child, right child and value; feature -1 marks a leaf.
	// Feature 0 up to 1.5 ends in -2. Above that, node 2 tests feature 2: up to 0 gives 1, more
	// gives 3.
	const Orlix::CGradientBoostModel::CTree first{ CNode{ 0, 1.5f, 1, 2, 0 }, CNode{ -1, 0, 0, 0, -2.0 }, CNode{ 2, 0.f, 3, 4, 0 },
		CNode{ -1, 0, 0, 0, 1.0 }, CNode{ -1, 0, 0, 0, 3.0 } };
	// The second tree is a lone leaf that adds 0.5 for every vector.
	const Orlix::CGradientBoostModel::CTree second{ CNode{ -1, 0, 0, 0, 0.5 } };
	const Twk::CPtr<Orlix::CGradientBoostModel> model( new Orlix::CGradientBoostModel );
	// Two classes take one ensemble, and the learning rate of 0.5 scales the sum of its trees.
	model->SetEnsembles( 2, 0.5, { { first, second } } );
	return model;
}

TEST( ClassicModelsTest, LinearModelGivesLogisticAndSoftmaxProbabilities )
{
	const auto binary = LinearModel( 2, 3, { 0.5, -1.0, 2.0, 0.25 } );
	const float dense[] = { 2, 1, 0.5f };
	const int indexes[] = { 0, 1, 2 };
	// Null indexes mean a dense vector, where the position is the feature number. The sum is 0.5 *
	// 2 - 1 * 1 + 2 * 0.5 + 0.25 = 1.25, and its logistic, about 0.777, is the probability of
	// class 1.
	const Orlix::CClassificationResult result = Classify( *binary, Orlix::CFloatVectorDesc{ 3, nullptr, dense } );
	const double p = 1 / ( 1 + std::exp( -( 1.0 - 1.0 + 1.0 + 0.25 ) ) );
	EXPECT_DOUBLE_EQ( result.Probability[1], p );
	EXPECT_DOUBLE_EQ( result.Probability[0], 1 - p );
	EXPECT_EQ( result.PreferredClass, 1 );
	EXPECT_EQ( Classify( *binary, Orlix::CFloatVectorDesc{ 3, indexes, dense } ).Probability, result.Probability );
	// Missing features read 0; indexes beyond the features are ignored.
	const int beyond[] = { 1, 7 };
	const float values[] = { 3, 100 };
	// Only feature 1 counts here: -1 * 3 + 0.25 = -2.75, or a probability of about 0.06. The value
	// 100 at index 7 would change it visibly if it were used.
	EXPECT_DOUBLE_EQ( Classify( *binary, Orlix::CFloatVectorDesc{ 2, beyond, values } ).Probability[1], 1 / ( 1 + std::exp( 3.0 - 0.25 ) ) );

	// The rows are (1, 0), (0, 1) and (-1, 2), so x = 2 gives the sums 2, 1 and 0. Class 0 wins
	// with about 0.665.
	const auto three = LinearModel( 3, 1, { 1, 0, 0, 1, -1, 2 } );
	const float x[] = { 2 };
	const Orlix::CClassificationResult multi = Classify( *three, Orlix::CFloatVectorDesc{ 1, nullptr, x } );
	const double e[] = { std::exp( 2.0 ), std::exp( 1.0 ), std::exp( 0.0 ) };
	EXPECT_NEAR( multi.Probability[0], e[0] / ( e[0] + e[1] + e[2] ), 1e-15 );
	EXPECT_NEAR( multi.Probability[2], e[2] / ( e[0] + e[1] + e[2] ), 1e-15 );
	EXPECT_EQ( multi.PreferredClass, 0 );
}

TEST( ClassicModelsTest, BoostedTreesWalkToTheirLeaves )
{
	const auto model = BoostModel();
	EXPECT_EQ( model->GetTreeCount(), 2 );
	struct CCase {
		float Values[3];
		double Raw;
	};
	// Learning rate 0.5 times (first tree + 0.5).
	const CCase cases[] = { { { 1, 0, 5 }, 0.5 * ( -2.0 + 0.5 ) }, { { 1.5f, 0, 5 }, 0.5 * ( -2.0 + 0.5 ) }, { { 2, 0, 0 }, 0.5 * ( 1.0 + 0.5 ) },
		{ { 2, 0, 0.5f }, 0.5 * ( 3.0 + 0.5 ) } };
	// The expected sums are -0.75, -0.75, 0.75 and 1.75. The second and third cases sit exactly on
	// a threshold, 1.5 and 0, and an equal value goes to the left child.
	for( const CCase& test : cases ) {
		Twk::CArray<double> raw;
		model->GetRawPrediction( Orlix::CFloatVectorDesc{ 3, nullptr, test.Values }, raw );
		// Two classes share one raw value; its logistic is the probability of class 1.
		ASSERT_EQ( raw.size(), 1u );
		EXPECT_DOUBLE_EQ( raw[0], test.Raw );
		EXPECT_DOUBLE_EQ( Classify( *model, Orlix::CFloatVectorDesc{ 3, nullptr, test.Values } ).Probability[1], 1 / ( 1 + std::exp( -test.Raw ) ) );
	}
	using CNode = Orlix::CGradientBoostModel::CNode;
	// A child before its parent would let a walk loop.
	EXPECT_INTERNAL_ERROR( model->SetEnsembles( 2, 1, { { { CNode{ 0, 0, 0, 0, 0 } } } } ) );
	EXPECT_INTERNAL_ERROR( model->SetEnsembles( 3, 1, { {} } ) );
}

TEST( ClassicModelsTest, ModelsReadBackFromBothFormsAndClassifyAlike )
{
	// Each raw pointer is taken over by an IModel pointer while the temporary that came from the
	// helper is still alive, within the same full expression.
	const Twk::CPtr<Orlix::IModel> models[] = { Twk::CPtr<Orlix::IModel>( LinearModel( 3, 2, { 1, 2, 3, 4, 5, 6, 7, 8, 9 } ).Ptr() ),
		Twk::CPtr<Orlix::IModel>( BoostModel().Ptr() ) };
	// The linear model has two features and ignores the third value, while the trees read it to
	// choose between the leaves 1 and 3.
	const float values[] = { 2, 0.25f, 0.5f };
	for( const Twk::CPtr<Orlix::IModel>& model : models ) {
		SCOPED_TRACE( Orlix::GetModelName( *model ) );
		const CBytes vtm = TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) { Orlix::SaveVtmModel( archive, model.Ptr() ); } );
		// SerializeModel both stores and loads through a reference to the pointer, so the const
		// element is copied to a variable first.
		Twk::CPtr<Orlix::IModel> stored = model;
		const CBytes record = TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) { Orlix::SerializeModel( archive, stored ); } );
		Twk::CPtr<Orlix::IModel> fromVtm;
		Twk::CPtr<Orlix::IModel> fromRecord;
		EXPECT_EQ( TestSupport::LoadBytes( vtm, [&]( Twk::CArchive& archive ) { fromVtm = Orlix::LoadVtmModel( archive ); } ), 0 );
		EXPECT_EQ( TestSupport::LoadBytes( record, [&]( Twk::CArchive& archive ) { Orlix::SerializeModel( archive, fromRecord ); } ), 0 );
		const Orlix::CFloatVectorDesc vector{ 3, nullptr, values };
		// Probabilities are compared exactly, so weights, thresholds and leaf values must come
		// back without rounding.
		EXPECT_EQ( Classify( *fromVtm, vector ).Probability, Classify( *model, vector ).Probability );
		EXPECT_EQ( Classify( *fromRecord, vector ).Probability, Classify( *model, vector ).Probability );
		EXPECT_EQ( Orlix::GetModelName( *fromRecord ), Orlix::GetModelName( *model ) );
		// Every cut short of the end is a bad archive.
		for( const CBytes* bytes : { &vtm, &record } ) {
			// Lengths run from an empty archive to one byte short; the full length is left out
			// because it loads.
			for( size_t size = 0; size < bytes->size(); size++ ) {
				Twk::CPtr<Orlix::IModel> loaded;
				ASSERT_EQ( TestSupport::RaisedError( [&] {
					TestSupport::LoadBytes( TestSupport::Truncated( *bytes, size ), [&]( Twk::CArchive& archive ) {
						// The address of the byte array selects the loader. The comma expression
						// lets SerializeModel fill the pointer and then yields that same pointer.
						loaded = bytes == &vtm ? Orlix::LoadVtmModel( archive ) : ( Orlix::SerializeModel( archive, loaded ), loaded );
					} );
				} ),
					Twk::ERR_BAD_ARCHIVE.Name() )
					<< size;
			}
		}
	}
}

// It behaves as its base does, but the base's registration does not cover it, so it has no class
// name to store.
class CUnregisteredModel : public Orlix::CLinearModel {};

TEST( ClassicModelsTest, EmptyNamesAreNoModelAndUnknownClassesBadArchives )
{
	// With no features the only weight is the free term. The model starts non-null so that a null
	// after loading must come from the loader.
	Twk::CPtr<Orlix::IModel> model = LinearModel( 2, 0, { 1 } );
	// Both loaders write into the shared model and return the name of the raised error, or an
	// empty string if there was none.
	const auto loadRecord = [&]( const CBytes& bytes ) {
		return TestSupport::RaisedError( [&] { TestSupport::LoadBytes( bytes, [&]( Twk::CArchive& archive ) { Orlix::SerializeModel( archive, model ); } ); } );
	};
	const auto loadVtm = [&]( const CBytes& bytes ) {
		return TestSupport::RaisedError( [&] { TestSupport::LoadBytes( bytes, [&]( Twk::CArchive& archive ) { model = Orlix::LoadVtmModel( archive ); } ); } );
	};
	EXPECT_EQ( loadRecord( CBytes{ 0 } ), "" );
	EXPECT_EQ( model, nullptr );
	// The load above left null, so a model is set again before the Vtm form is checked.
	model = LinearModel( 2, 0, { 1 } );
	EXPECT_EQ( loadVtm( CBytes{ 0 } ), "" );
	EXPECT_EQ( model, nullptr );
	// Creating an unknown class gives null without an error; it is the loaders that turn this into
	// a bad archive.
	EXPECT_EQ( Orlix::CreateModel( "Orlix.NoSuchModel" ), nullptr );

	const std::string bad = Twk::ERR_BAD_ARCHIVE.Name();
	const auto record = [&]( const char* name, const std::function<void( Twk::CArchive& )>& rest ) {
		return TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) {
			archive << Twk::CString( name );
			rest( archive );
		} );
	};
	// Two doubles are written whatever the counts say, which matches only 2 classes with 1
	// feature: one weight and the free term. Other counts promise data that does not follow.
	const auto linear = [&]( uint64_t classes, uint64_t features ) {
		return record( "Orlix.LinearModel", [=]( Twk::CArchive& archive ) {
			archive.WriteCompact( 0 );
			archive.WriteCompact( classes );
			archive.WriteCompact( features );
			archive << 1.0 << 2.0;
		} );
	};
	using CNode = Orlix::CGradientBoostModel::CNode;
	// The tree count is written as given, but just one node list follows, so a case can claim more
	// trees than it has.
	const auto boost = [&]( uint64_t classes, double rate, uint64_t trees, std::vector<CNode> nodes ) {
		return record( "Orlix.GradientBoostModel", [=]( Twk::CArchive& archive ) {
			archive.WriteCompact( 0 );
			archive.WriteCompact( classes );
			archive << rate;
			archive.WriteCompact( trees );
			archive.WriteCompact( nodes.size() );
			for( const CNode& node : nodes ) {
				archive << node.Feature << node.Threshold << node.Left << node.Right << node.Value;
			}
		} );
	};
	// The well-formed records must load first; otherwise the refusals below could come from a
	// mistake in the builders.
	ASSERT_EQ( loadRecord( linear( 2, 1 ) ), "" );
	ASSERT_EQ( loadRecord( boost( 2, 1, 1, { CNode{ 0, 0, 1, 2, 0 }, CNode{}, CNode{} } ) ), "" );
	struct CCase {
		const char* Name;
		CBytes Bytes;
	};
	// Children must lie after their node and inside the tree: a left child of 0 in node 1 points
	// back, and a right child of 3 is outside indexes 0 to 2. Feature -2 is refused although -1
	// marks a leaf. 1000 features would need 1001 doubles where two follow.
	const CCase cases[] = {
		{ "unknown class", record( "Orlix.NoSuchModel", []( Twk::CArchive& ) {} ) },
		{ "a layer class", record( "Orlix.ReLULayer", []( Twk::CArchive& ) {} ) },
		{ "one class", linear( 1, 0 ) },
		{ "65537 classes", linear( 65537, 0 ) },
		{ "weights beyond the bytes", linear( 2, 1000 ) },
		{ "features above the limit", linear( 2, uint64_t{ 1 } << 40 ) },
		{ "infinite learning rate", boost( 2, INFINITY, 1, { CNode{} } ) },
		{ "trees beyond the bytes", boost( 2, 1, 1000, { CNode{} } ) },
		{ "tree without nodes", boost( 2, 1, 1, {} ) },
		{ "child before its node", boost( 2, 1, 1, { CNode{}, CNode{ 0, 0, 0, 2, 0 }, CNode{} } ) },
		{ "child beyond the tree", boost( 2, 1, 1, { CNode{ 0, 0, 1, 3, 0 }, CNode{}, CNode{} } ) },
		{ "negative feature", boost( 2, 1, 1, { CNode{ -2, 0, 1, 2, 0 }, CNode{}, CNode{} } ) },
	};
	for( const CCase& test : cases ) {
		EXPECT_EQ( loadRecord( test.Bytes ), bad ) << test.Name;
	}
	// The Vtm form names the class in UTF-16.
	EXPECT_EQ( loadVtm( TestSupport::StoreBytes( []( Twk::CArchive& archive ) { archive << Twk::CUnicodeString( u"Orlix.NoSuchModel" ); } ) ), bad );

	// Storing a model of an unregistered class is the writer's fault.
	Twk::CPtr<Orlix::IModel> unregistered( new CUnregisteredModel );
	EXPECT_INTERNAL_ERROR( TestSupport::StoreBytes( [&]( Twk::CArchive& archive ) { Orlix::SerializeModel( archive, unregistered ); } ) );
}

} // namespace
