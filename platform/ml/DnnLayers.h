// The computing layers of the networks: dense (fully connected), 2-D
// convolution, max and mean pooling, the ReLU, sigmoid, tanh and softmax
// activations, and the transposition of two blob dimensions. Positions hold
// depth x channels values, which the dense, convolution and pooling layers
// take as the channels of the position.
#pragma once

#include "platform/ml/Dnn.h"

#include <cstdint>

namespace Orlix {

// A layer of weights and free terms (none, or one per output channel).
class CWeightedLayer : public CBaseLayer {
public:
	const Twk::CArray<float>& GetWeights() const { return weights; }
	const Twk::CArray<float>& GetFreeTerms() const { return freeTerms; }

protected:
	Twk::CArray<float> weights;
	Twk::CArray<float> freeTerms;

	// weightCount floats, then a free-terms flag and freeTermCount floats;
	// loading checks the counts against the bytes left first.
	void SerializeWeights( Twk::CArchive& archive, int64_t weightCount, int freeTermCount );
};

// Every object's data (its whole object size) times the weights plus the free
// terms: an object of 1 x 1 x 1 x the element count.
class CFullyConnectedLayer : public CWeightedLayer {
public:
	int GetNumberOfElements() const { return elementCount; }
	int GetInputSize() const { return inputSize; }
	// weights: elementCount rows of inputSize values; freeTerms: elementCount
	// values, or empty for none.
	void SetWeights( int elementCount, int inputSize, const Twk::CArray<float>& weights, const Twk::CArray<float>& freeTerms );

protected:
	void Reshape() override;
	void RunOnce() override;
	void SerializeParams( Twk::CArchive& archive ) override;

private:
	int elementCount = 0;
	int inputSize = 0;
};

struct CConvolutionParams {
	int FilterCount = 1;
	int FilterHeight = 1;
	int FilterWidth = 1;
	int StrideHeight = 1;
	int StrideWidth = 1;
	int PaddingHeight = 0;
	int PaddingWidth = 0;
	int DilationHeight = 1;
	int DilationWidth = 1;
};

// 2-D convolution with zero padding: filters of FilterHeight x FilterWidth x
// the input channels, an output channel each.
class CConvLayer : public CWeightedLayer {
public:
	const CConvolutionParams& GetParams() const { return params; }
	int GetInputChannels() const { return inputChannels; }
	// weights: FilterCount filters, each FilterHeight x FilterWidth x
	// inputChannels values (channels fastest); freeTerms: FilterCount values,
	// or empty for none.
	void SetFilters( const CConvolutionParams& params, int inputChannels, const Twk::CArray<float>& weights, const Twk::CArray<float>& freeTerms );

protected:
	void Reshape() override;
	void RunOnce() override;
	void SerializeParams( Twk::CArchive& archive ) override;

private:
	CConvolutionParams params;
	int inputChannels = 0;
	int outputHeight = 0;
	int outputWidth = 0;
	// The filters as columns, for the packed product kernel; empty where
	// the processor or the filter count does not allow it.
	Twk::CArray<float> packedFilters;
};

struct CPoolingParams {
	int FilterHeight = 2;
	int FilterWidth = 2;
	int StrideHeight = 2;
	int StrideWidth = 2;
};

// Pooling windows that lie wholly inside the input, each channel apart.
class CPoolingLayer : public CBaseLayer {
public:
	const CPoolingParams& GetParams() const { return params; }
	void SetParams( const CPoolingParams& newParams );

protected:
	CPoolingParams params;
	int outputHeight = 0;
	int outputWidth = 0;

	void Reshape() override;
	void SerializeParams( Twk::CArchive& archive ) override;
};

class CMaxPoolingLayer : public CPoolingLayer {
protected:
	void RunOnce() override;
};

class CMeanPoolingLayer : public CPoolingLayer {
protected:
	void RunOnce() override;
};

// Element-wise functions: the output has the input's shape.
class CActivationLayer : public CBaseLayer {
protected:
	void Reshape() override { outputDesc = inputDescs[0]; }
};

class CReLULayer : public CActivationLayer {
protected:
	void RunOnce() override;
};

class CSigmoidLayer : public CActivationLayer {
protected:
	void RunOnce() override;
};

class CTanhLayer : public CActivationLayer {
protected:
	void RunOnce() override;
};

// exp(x) over the sum of exp over the channels of each position.
class CSoftmaxLayer : public CActivationLayer {
protected:
	void RunOnce() override;
};

// The input with two of its dimensions (TBlobDim) exchanged: the value at
// index i of the first and j of the second goes to j of the first and i of
// the second.
class CTransposeLayer : public CBaseLayer {
public:
	int GetFirstDimension() const { return first; }
	int GetSecondDimension() const { return second; }
	// Two dimensions of 0 .. BD_Count - 1 (internal error otherwise); equal
	// ones copy the input.
	void SetDimensions( int first, int second );

protected:
	void Reshape() override;
	void RunOnce() override;
	void SerializeParams( Twk::CArchive& archive ) override;

private:
	int first = BD_Height;
	int second = BD_Width;
};

} // namespace Orlix
