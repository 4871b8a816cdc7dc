// What the recognition-line binarizer hands out: three black-white variants
// of a text line (thin, medium, bold) and one value per source column for
// each. The binarizer fills a result with the setters; the host reads it with
// the getters. Not registered, not serializable.
#pragma once

#include "framework/Containers.h"
#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IImage;

class IBinarizationResult : public virtual Twk::IObject {
public:
	// New references to the variants; null while unset.
	virtual Twk::CPtr<IImage> GetThinImage() const = 0;
	virtual Twk::CPtr<IImage> GetMediumImage() const = 0;
	virtual Twk::CPtr<IImage> GetBoldImage() const = 0;
	// One value per source column; empty for a black-white source.
	virtual const Twk::CArray<uint8_t>& GetThinThresholds() const = 0;
	virtual const Twk::CArray<uint8_t>& GetMediumThresholds() const = 0;
	virtual const Twk::CArray<uint8_t>& GetBoldThresholds() const = 0;
	virtual void SetThinImage( IImage* image ) = 0;
	virtual void SetMediumImage( IImage* image ) = 0;
	virtual void SetBoldImage( IImage* image ) = 0;
	virtual void SetThinThresholds( const Twk::CArray<uint8_t>& thresholds ) = 0;
	virtual void SetMediumThresholds( const Twk::CArray<uint8_t>& thresholds ) = 0;
	virtual void SetBoldThresholds( const Twk::CArray<uint8_t>& thresholds ) = 0;
};

class CBinarizationResult : public IBinarizationResult {
public:
	CBinarizationResult();
	~CBinarizationResult() override;

	Twk::CPtr<IImage> GetThinImage() const override;
	Twk::CPtr<IImage> GetMediumImage() const override;
	Twk::CPtr<IImage> GetBoldImage() const override;
	const Twk::CArray<uint8_t>& GetThinThresholds() const override { return thinThresholds; }
	const Twk::CArray<uint8_t>& GetMediumThresholds() const override { return mediumThresholds; }
	const Twk::CArray<uint8_t>& GetBoldThresholds() const override { return boldThresholds; }
	void SetThinImage( IImage* image ) override;
	void SetMediumImage( IImage* image ) override;
	void SetBoldImage( IImage* image ) override;
	void SetThinThresholds( const Twk::CArray<uint8_t>& thresholds ) override;
	void SetMediumThresholds( const Twk::CArray<uint8_t>& thresholds ) override;
	void SetBoldThresholds( const Twk::CArray<uint8_t>& thresholds ) override;

private:
	Twk::CPtr<IImage> thinImage;
	Twk::CPtr<IImage> mediumImage;
	Twk::CPtr<IImage> boldImage;
	Twk::CArray<uint8_t> thinThresholds;
	Twk::CArray<uint8_t> mediumThresholds;
	Twk::CArray<uint8_t> boldThresholds;
};

} // namespace Image
