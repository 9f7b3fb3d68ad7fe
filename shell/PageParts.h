#pragma once

class MyTreeView;
class QLabel;
class QVBoxLayout;
class QWidget;

// The frame the record pages share, built the way their forms were laid out: the names are the ones
// the style sheet and the tests know the parts by.
namespace pageparts {

// The page `name` (its width given, 640 high) with the layout "verticalLayout_2" holding "widget",
// whose layout "verticalLayout" is returned for the rows.
QVBoxLayout *setupPageFrame(QWidget *form, const char *name, int width);
// The tree view of the records, added to the rows: borderless, extended selection.
MyTreeView *addRecordView(QVBoxLayout *rows, const char *name, int indentation);
// The count label below the records: right-aligned, of fixed height, plain text.
QLabel *addCountLabel(QVBoxLayout *rows);

} // namespace pageparts
