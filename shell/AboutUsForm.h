#pragma once

#include "WinMovable.h"

#include <QDialog>

class QGraphicsScene;
class QGraphicsView;
class QLabel;
class QPushButton;

// The about box: product picture, title and version, and the maker's home page (WebSettings).
class AboutUsForm : public QDialog {
    Q_OBJECT
public:
    explicit AboutUsForm(QWidget *parent = nullptr);

private:
    WinMovable m_mover;
    QGraphicsView *picApp;
    QLabel *lbTitle;
    QLabel *lbProduct;
    QLabel *lbHomePage;
    QPushButton *btnOK;
    QGraphicsScene *m_scene;
};
