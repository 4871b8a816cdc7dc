/*
 * Classifies feature vectors with linear rows or boosted trees and stores both kinds of model in
 * archives. Each Classify first computes raw scores, then hands them to a shared step that makes
 * probabilities and picks the preferred class. The number of score rows follows from the class
 * count, and the setters, the scoring and the records all rely on that rule. Trees are checked on
 * both ways in, from code and from an archive, because the walk through a tree checks nothing.
 */
#include "platform/ml/ClassicModels.h"

#include "platform/ml/BlobDesc.h"

#include "framework/Archive.h"
#include "framework/Errors.h"

#include <algorithm>
#include <cmath>

namespace Orlix {

ORLIX_REGISTER_MODEL( CLinearModel, "Orlix.LinearModel" );
ORLIX_REGISTER_MODEL( CGradientBoostModel, "Orlix.GradientBoostModel" );

namespace {

constexpr int LinearVersion = 0;
constexpr int BoostVersion = 0;
constexpr uint64_t MaxClassCount = 1 << 16;
constexpr uint64_t MaxTreeNodes = 1 << 20;
// A stored node: feature, threshold, left, right, value.
constexpr size_t StoredNodeSize = 4 + 4 + 4 + 4 + 8;

// Rows of scores (one for two classes) as class probabilities: logistic for
// two classes, softmax beyond.
void SetProbabilities( const Twk::CArray<double>& scores, int classCount, CClassificationResult& result )
{
	result.Probability.assign( static_cast<size_t>( classCount ), 0.0 );
	result.ExceptionProbability = 0;
	if( classCount == 2 ) {
		// The single score speaks for class 1: a score of 0 gives both classes 0.5, a positive one
		// favours class 1.
		const double p = 1 / ( 1 + std::exp( -scores[0] ) );
		result.Probability[0] = 1 - p;
		result.Probability[1] = p;
	} else {
		// With finite scores, subtracting the largest keeps the exponents at or below 0, so exp
		// cannot overflow and the sum is at least 1. Scores 1000, 1001, 999 become about 0.368, 1,
		// 0.135 and then 0.245, 0.665, 0.090.
		const double top = *std::max_element( scores.begin(), scores.end() );
		double sum = 0;
		for( size_t c = 0; c < scores.size(); c++ ) {
			result.Probability[c] = std::exp( scores[c] - top );
			sum += result.Probability[c];
		}
		for( double& p : result.Probability ) {
			p /= sum;
		}
	}
	// max_element returns the first maximum, so a tie goes to the lower class number; a two-class
	// score of 0 prefers class 0.
	result.PreferredClass = static_cast<int>( std::max_element( result.Probability.begin(), result.Probability.end() ) - result.Probability.begin() );
}

size_t RowCount( int classCount )
{
	return classCount == 2 ? 1 : static_cast<size_t>( classCount );
}

int ReadClassCount( Twk::CArchive& archive )
{
	const uint64_t count = archive.ReadCompact( MaxClassCount );
	// ReadCompact is given only the upper bound. A count of 0 would leave SetProbabilities no
	// score to take the maximum of.
	if( count < 2 ) {
		archive.ThrowBadArchive();
	}
	return static_cast<int>( count );
}

// Children with larger indexes than their parent rule out cycles, and the upper bound keeps each
// step inside the array. In a tree of 3 nodes, node 0 may point to 1 and 2, node 1 only to 2, and
// node 2 must be a leaf. An empty tree is refused because the walk starts by reading node 0.
bool IsValidTree( const CGradientBoostModel::CTree& tree )
{
	if( tree.empty() ) {
		return false;
	}
	const int64_t size = static_cast<int64_t>( tree.size() );
	for( int64_t i = 0; i < size; i++ ) {
		const CGradientBoostModel::CNode& node = tree[static_cast<size_t>( i )];
		if( node.Feature == -1 ) {
			continue;
		}
		if( node.Feature < 0 || node.Left <= i || node.Left >= size || node.Right <= i || node.Right >= size ) {
			return false;
		}
	}
	return true;
}

// Needs a tree that passed IsValidTree. A value equal to the threshold goes left; a NaN fails the
// comparison and goes right.
double TreeValue( const CGradientBoostModel::CTree& tree, const CFloatVectorDesc& data )
{
	size_t i = 0;
	while( tree[i].Feature != -1 ) {
		i = static_cast<size_t>( data.GetValue( tree[i].Feature ) <= tree[i].Threshold ? tree[i].Left : tree[i].Right );
	}
	return tree[i].Value;
}

} // namespace

// Linear model ----------------------------------------------------------------

void CLinearModel::SetWeights( int newClassCount, int newFeatureCount, const Twk::CArray<double>& newWeights )
{
	TWK_ASSERT( newClassCount >= 2 && newFeatureCount >= 0 );
	// Three classes with 4 features need 3 x 5 = 15 weights, two classes with 4 features just 5.
	TWK_ASSERT( newWeights.size() == RowCount( newClassCount ) * ( static_cast<size_t>( newFeatureCount ) + 1 ) );
	classCount = newClassCount;
	featureCount = newFeatureCount;
	weights = newWeights;
}

bool CLinearModel::Classify( const CFloatVectorDesc& data, CClassificationResult& result ) const
{
	const size_t rowSize = static_cast<size_t>( featureCount ) + 1;
	Twk::CArray<double> scores( RowCount( classCount ), 0.0 );
	for( size_t row = 0; row < scores.size(); row++ ) {
		const double* w = weights.data() + row * rowSize;
		double sum = w[featureCount];
		if( data.IsDense() ) {
			// The shorter length bounds the loop: features the vector lacks add nothing, and those
			// beyond the model's are ignored.
			for( int i = 0; i < std::min( data.Size, featureCount ); i++ ) {
				sum += w[i] * data.Values[i];
			}
		} else {
			for( int i = 0; i < data.Size; i++ ) {
				if( data.Indexes[i] >= 0 && data.Indexes[i] < featureCount ) {
					sum += w[data.Indexes[i]] * data.Values[i];
				}
			}
		}
		scores[row] = sum;
	}
	SetProbabilities( scores, classCount, result );
	return true;
}

void CLinearModel::Serialize( Twk::CArchive& archive )
{
	archive.SerializeVersion( LinearVersion );
	if( archive.IsStoring() ) {
		archive.WriteCompact( static_cast<uint64_t>( classCount ) );
		archive.WriteCompact( static_cast<uint64_t>( featureCount ) );
		archive.Write( weights.data(), weights.size() * sizeof( double ) );
		return;
	}
	classCount = ReadClassCount( archive );
	featureCount = static_cast<int>( archive.ReadCompact( CBlobDesc::MaxDimension ) );
	// Reckoned in 64 bits, since the largest counts accepted give about 2^16 x 2^28 = 2^44. The
	// check comes before the count sizes an allocation.
	const uint64_t count = RowCount( classCount ) * ( static_cast<uint64_t>( featureCount ) + 1 );
	archive.CheckCount( count, sizeof( double ) );
	weights.assign( static_cast<size_t>( count ), 0.0 );
	archive.Read( weights.data(), weights.size() * sizeof( double ) );
}

// Boosted trees ---------------------------------------------------------------

void CGradientBoostModel::SetEnsembles( int newClassCount, double newLearningRate, const Twk::CArray<CEnsemble>& newEnsembles )
{
	TWK_ASSERT( newClassCount >= 2 && newEnsembles.size() == RowCount( newClassCount ) );
	for( const CEnsemble& ensemble : newEnsembles ) {
		for( const CTree& tree : ensemble ) {
			TWK_ASSERT( IsValidTree( tree ) );
		}
	}
	classCount = newClassCount;
	learningRate = newLearningRate;
	ensembles = newEnsembles;
}

int CGradientBoostModel::GetTreeCount() const
{
	size_t count = 0;
	for( const CEnsemble& ensemble : ensembles ) {
		count += ensemble.size();
	}
	return static_cast<int>( count );
}

void CGradientBoostModel::GetRawPrediction( const CFloatVectorDesc& data, Twk::CArray<double>& values ) const
{
	// An ensemble without trees keeps a raw value of 0, so a default model gives both classes 0.5.
	values.assign( ensembles.size(), 0.0 );
	for( size_t e = 0; e < ensembles.size(); e++ ) {
		double sum = 0;
		for( const CTree& tree : ensembles[e] ) {
			sum += TreeValue( tree, data );
		}
		values[e] = learningRate * sum;
	}
}

bool CGradientBoostModel::Classify( const CFloatVectorDesc& data, CClassificationResult& result ) const
{
	Twk::CArray<double> scores;
	GetRawPrediction( data, scores );
	SetProbabilities( scores, classCount, result );
	return true;
}

void CGradientBoostModel::Serialize( Twk::CArchive& archive )
{
	archive.SerializeVersion( BoostVersion );
	if( archive.IsStoring() ) {
		archive.WriteCompact( static_cast<uint64_t>( classCount ) );
		archive << learningRate;
		for( const CEnsemble& ensemble : ensembles ) {
			archive.WriteCompact( ensemble.size() );
			for( const CTree& tree : ensemble ) {
				archive.WriteCompact( tree.size() );
				for( const CNode& node : tree ) {
					archive << node.Feature << node.Threshold << node.Left << node.Right << node.Value;
				}
			}
		}
		return;
	}
	classCount = ReadClassCount( archive );
	archive >> learningRate;
	if( !std::isfinite( learningRate ) ) {
		archive.ThrowBadArchive();
	}
	// The number of ensembles is not stored: it follows from the class count, which is why
	// SetEnsembles insists that the two agree.
	const size_t ensembleCount = RowCount( classCount );
	// Every ensemble takes at least its tree count.
	archive.CheckCount( ensembleCount, 1 );
	ensembles.assign( ensembleCount, CEnsemble() );
	for( CEnsemble& ensemble : ensembles ) {
		// Every tree takes at least its node count and one node.
		const uint64_t treeCount = archive.ReadCompact();
		archive.CheckCount( treeCount, 1 + StoredNodeSize );
		ensemble.assign( static_cast<size_t>( treeCount ), CTree() );
		for( CTree& tree : ensemble ) {
			const uint64_t nodeCount = archive.ReadCompact( MaxTreeNodes );
			archive.CheckCount( nodeCount, StoredNodeSize );
			tree.assign( static_cast<size_t>( nodeCount ), CNode() );
			for( CNode& node : tree ) {
				archive >> node.Feature >> node.Threshold >> node.Left >> node.Right >> node.Value;
			}
			// Later walks follow the child indexes unchecked, so a bad tree is refused here; this
			// also turns away a node count of 0.
			if( !IsValidTree( tree ) ) {
				archive.ThrowBadArchive();
			}
		}
	}
}

} // namespace Orlix
