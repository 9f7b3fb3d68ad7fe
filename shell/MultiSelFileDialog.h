#pragma once

#include <QFileDialog>
#include <QStringList>

// A file dialog in which any mix of files and folders can be chosen at once (Qt's own dialog, so
// that its inner views can be reached). After exec() returned 1, selectedFiles() holds the choice.
class MultiSelFileDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit MultiSelFileDialog(QWidget *parent = nullptr);

    int exec() override;
    // Hides QFileDialog's, so that an answer given through FileDialogSeam is seen by callers.
    QStringList selectedFiles() const;

public slots:
    void go();

private:
    bool m_answeredBySeam = false;
    QStringList m_seamFiles;
};
