// The line reader of the classifiers' hand-editable text models: it hides
// comments ("//" to the end of a line) and blank lines and reads the three
// line shapes of the formats: a literal header, "key = value" and a record of
// separated numbers. The AdaBoost and SVM classifiers make one per text load.
#pragma once

#include "framework/Containers.h"
#include "framework/String.h"

namespace Image {

class CTextFileParametersReader {
public:
	// Reads the whole text file; a file that cannot be read raises the
	// framework's file error.
	explicit CTextFileParametersReader( const Twk::CUnicodeString& fileName );
	CTextFileParametersReader( const CTextFileParametersReader& ) = delete;
	CTextFileParametersReader& operator=( const CTextFileParametersReader& ) = delete;

	const Twk::CUnicodeString& FileName() const { return fileName; }

	// The next significant line, trimmed and without its comment; false when
	// no line is left. A line read is consumed, also when the caller rejects it.
	bool ReadNextLine( Twk::CUnicodeString& line );
	// The next significant line as key, "=" and value; false unless the key
	// matches exactly and the value converts (numbers must be finite).
	bool ReadIntValue( const Twk::CUnicodeString& key, int& value );
	bool ReadDoubleValue( const Twk::CUnicodeString& key, double& value );
	bool ReadStringValue( const Twk::CUnicodeString& key, Twk::CUnicodeString& value );
	// The lines not yet read, significant or not: the bound of any count that
	// the rest of the file announces.
	int LinesLeft() const { return static_cast<int>( lines.size() ) - nextLine; }

	// The tokens of a record line: maximal runs of characters other than
	// comma, space and tab.
	static void SplitLine( const Twk::CUnicodeString& line, Twk::CArray<Twk::CUnicodeString>& tokens );
	// A token as a decimal integer or as a finite number; false when it does
	// not convert.
	static bool ToInt( const Twk::CUnicodeString& token, int& value );
	static bool ToDouble( const Twk::CUnicodeString& token, double& value );

private:
	Twk::CUnicodeString fileName;
	Twk::CArray<Twk::CUnicodeString> lines;
	int nextLine = 0;

	bool ReadKeyLine( const Twk::CUnicodeString& key, Twk::CUnicodeString& value );
};

} // namespace Image
