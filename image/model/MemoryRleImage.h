// The memory run-length image: every line of a black-white image in memory,
// packed back to back in large accounted blocks of the image heap. The image
// factory makes it for black-white memory images, copies are made into it, and
// the image document loads its page into it from an archive or a legacy file.
#pragma once

#include "image/model/ImageHolders.h"
#include "image/module/ImageMemory.h"

#include <cstdint>

namespace Twk {
class CArchive;
class CBaseFile;
}

namespace Image {

// A memory consumer of the thread that made it until it is prepared for
// concurrent reading: a collection frees the blocks that no line uses any more
// (a rewritten line takes new room, so its old block may drain).
class CMemoryRLEImage : public IImage, public GarbageCollector::IMemoryConsumer {
public:
	// A copy of the info, its properties copied too; every line unwritten.
	explicit CMemoryRLEImage( const IImageInfo* info );
	CMemoryRLEImage( int width, int height, int resolution );
	~CMemoryRLEImage() override;

	Twk::CPtr<IImageInfo> GetImageInfo() const override;
	TImageColorType GetColorType() const override { return ICT_BlackWhite; }
	Twk::CPtr<IImageReader> GetImageReader() override;
	Twk::CPtr<IImageWriter> GetImageWriter() override;
	bool GetImageFlag() const override { return false; }
	// Every line must have been written; the image leaves the consumer list.
	void PrepareForConcurrentReading() override;

	// Frees the blocks that hold no line; 0 once prepared.
	int64_t ReleaseMemory( bool releaseAll ) override;
	int64_t GetMemorySize() const override;

	// Reads every line from the archive form: for each line its 32-bit word
	// count, then its words. A count or line that the width does not allow is
	// ERR_BAD_ARCHIVE. The image must be writable (no reader, no writer).
	static void LoadRowsFromArchive( Twk::CArchive& archive, CMemoryRLEImage* image );
	// Reads every line from the legacy form at the offset: lines back to back,
	// each closed by its terminator, with no counts. False for a file that ends
	// early or holds a line that is not valid; the image is then unusable.
	static bool LoadRowsFromFile( Twk::CBaseFile& file, int64_t offset, CMemoryRLEImage* image );

	int Width() const { return width; }
	int Height() const { return height; }
	// Words of the longest line, terminator included: (width + 3) / 2.
	int MaxStrokes() const { return maxStrokes; }
	// Words of every block: min(MaxStrokes x height, 65536).
	int BlockWords() const { return blockWords; }
	int BlockCount() const { return static_cast<int>( blocks.size() ); }

	// The holders' hooks.
	const CRleStroke* ReadLine( int y ) const;
	CRleStroke* OpenLine( int y, int words );
	void StoreLine( int y, CRleStroke* line, int words );
	CRleStroke* LockStoredLine( int y );

private:
	struct CBlock {
		CRleStroke* Words;
		int32_t Used;
	};

	Twk::CPtr<IImageInfo> info;
	int width;
	int height;
	int maxStrokes;
	int blockWords;
	Twk::CArray<CBlock> blocks;
	// Line y's first stroke inside some block, or null while never written.
	Twk::CArray<CRleStroke*> lines;
	// The room handed to the writer for a line not committed yet: it keeps its
	// block through a collection, and the line keeps its old strokes until the
	// commit.
	int openLine = -1;
	CRleStroke* openRoom = nullptr;
	CImageReadersHolder<CMemoryRLEImage, CRleStroke> readers;
	CRleImageWriterHolder<CMemoryRLEImage> writers;
	GarbageCollector::CConsumerRegistration registration;

	void Initialize();
	// Frees the block and takes its bytes out of the account.
	void FreeBlock( size_t index );
};

} // namespace Image
