// The settings of one crop search, "Image.CropParams": how many hypotheses
// the classic search returns, the region of the search as a converter, the
// side-colour filters, how hypotheses become rectangles, the crop and CNN
// crop modes, the document's aspect ratio and the kind of image source. The
// crop engine, the sheet finders and the CNN crop read it. The setters store
// values unchanged; the users check them where they use them.
#pragma once

#include "image/transform/CoordinatesConverter.h"

#include "framework/Object.h"

#include <cstdint>

namespace Image {

class ICropParams : public virtual Twk::IObject {
public:
	virtual void SetMaxHypothesesCount( int32_t count ) = 0;
	virtual int32_t GetMaxHypothesesCount() const = 0;
	// Null when no converter is set.
	virtual Twk::CPtr<ICoordinatesConverter> GetCoordinatesConverter() const = 0;
	// Null is allowed; the old converter is released.
	virtual void SetCoordinatesConverter( ICoordinatesConverter* converter ) = 0;
	virtual bool GetFilterByContrastDirection() const = 0;
	virtual void SetFilterByContrastDirection( bool filter ) = 0;
	virtual bool GetFilterByContrast() const = 0;
	virtual void SetFilterByContrast( bool filter ) = 0;
	// 0 quadrangles as found, 1 bounding rectangles of hypotheses with an
	// image-edge side, 2 bounding rectangles of every hypothesis.
	virtual int32_t GetRectangleMode() const = 0;
	virtual void SetRectangleMode( int32_t mode ) = 0;
	// 0 to 4; only 4 admits the CNN road.
	virtual int32_t GetCropMode() const = 0;
	virtual void SetCropMode( int32_t mode ) = 0;
	// 0.0: none set.
	virtual double GetAspectRatio() const = 0;
	virtual void SetAspectRatio( double ratio ) = 0;
	// 0 photo, 1 scan, 2 generic.
	virtual void SetImageSource( int32_t source ) = 0;
	virtual int32_t GetImageSource() const = 0;
	virtual void SetUseLaunchCriteria( bool use ) = 0;
	virtual bool GetUseLaunchCriteria() const = 0;
	// 0 no detector, 1 the generic detector, 2 the detector with identity
	// documents, 3 the corner regressor, then that detector.
	virtual void SetCnnCropMode( int32_t mode ) = 0;
	virtual int32_t GetCnnCropMode() const = 0;
};

// Record, version 5 (older ones are read): version; max hypotheses count
// (int32); the converter's object record (null allowed); the two filters
// (bytes); rectangle mode (version 0: a byte, not 0 meaning mode 2, else 0;
// later a compact value); crop mode (compact); aspect ratio (double); image
// source (compact); in versions 2 and 3 an obsolete byte, dropped; use launch
// criteria (byte, from version 3, older ones false); CNN crop mode (int32,
// from version 5, older ones 1). A compact field holds the 32-bit pattern of
// its value. A damaged record is ERR_BAD_ARCHIVE and a failed load changes
// nothing.
class CCropParams : public ICropParams {
public:
	void SetMaxHypothesesCount( int32_t count ) override { maxHypothesesCount = count; }
	int32_t GetMaxHypothesesCount() const override { return maxHypothesesCount; }
	Twk::CPtr<ICoordinatesConverter> GetCoordinatesConverter() const override { return coordinatesConverter; }
	void SetCoordinatesConverter( ICoordinatesConverter* converter ) override { coordinatesConverter = converter; }
	bool GetFilterByContrastDirection() const override { return filterByContrastDirection; }
	void SetFilterByContrastDirection( bool filter ) override { filterByContrastDirection = filter; }
	bool GetFilterByContrast() const override { return filterByContrast; }
	void SetFilterByContrast( bool filter ) override { filterByContrast = filter; }
	int32_t GetRectangleMode() const override { return rectangleMode; }
	void SetRectangleMode( int32_t mode ) override { rectangleMode = mode; }
	int32_t GetCropMode() const override { return cropMode; }
	void SetCropMode( int32_t mode ) override { cropMode = mode; }
	double GetAspectRatio() const override { return aspectRatio; }
	void SetAspectRatio( double ratio ) override { aspectRatio = ratio; }
	void SetImageSource( int32_t source ) override { imageSource = source; }
	int32_t GetImageSource() const override { return imageSource; }
	void SetUseLaunchCriteria( bool use ) override { useLaunchCriteria = use; }
	bool GetUseLaunchCriteria() const override { return useLaunchCriteria; }
	void SetCnnCropMode( int32_t mode ) override { cnnCropMode = mode; }
	int32_t GetCnnCropMode() const override { return cnnCropMode; }

	void Serialize( Twk::CArchive& archive ) override;

private:
	int32_t maxHypothesesCount = 1;
	Twk::CPtr<ICoordinatesConverter> coordinatesConverter;
	bool filterByContrastDirection = false;
	bool filterByContrast = false;
	int32_t rectangleMode = 1;
	int32_t cropMode = 4;
	double aspectRatio = 0.0;
	int32_t imageSource = 2;
	bool useLaunchCriteria = true;
	int32_t cnnCropMode = 1;
};

} // namespace Image
