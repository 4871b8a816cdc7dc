// A source-blob filler: writes one object of a network's input blob from one
// piece of caller data. Networks store their fillers by registered class name
// beside their layers; the data a filler takes is its interface's to say.
#pragma once

#include "framework/Object.h"

namespace Orlix {

class CDnnBlob;

class IDnnSourceBlobFiller : public virtual Twk::IObject {
public:
	// Called before the objects of a blob are filled; nothing by default.
	virtual void PrepareBlob( CDnnBlob& ) {}
	// Writes object objectIndex of blob from sourceData, of the type the
	// filler's interface names.
	virtual void FillBlob( const void* sourceData, CDnnBlob& blob, int objectIndex ) = 0;
};

} // namespace Orlix
