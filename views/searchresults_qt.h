// The search results window of the news and the mail search: a search
// line (accessible name "Search") over a list of what was found (group or
// folder, subject, from, date). Enter in the line runs the search; Enter
// or a double click on a result opens it. The window holds no rule: the
// owner gives the search and the opening as two functions.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QTreeView;

// One line of the results.
struct SearchRow {
  std::string place;  // the group or folder
  std::string subject, from, date;
};

class SearchResultsModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  SearchResultsModel(QString placeTitle, QObject* parent = nullptr)
      : QAbstractTableModel(parent), placeTitle_(std::move(placeTitle)) {}
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  void Reset(std::vector<SearchRow> rows);
  const std::vector<SearchRow>& Rows() const { return rows_; }

 private:
  QString placeTitle_;
  std::vector<SearchRow> rows_;
};

class SearchResultsWindow : public QDialog {
  Q_OBJECT
 public:
  // The search: the rows found for the line, and the text for the status
  // line under them.
  using SearchFunction = std::function<std::vector<SearchRow>(const std::string& line, std::string& status)>;
  // Opens the row'th result of the last search.
  using OpenFunction = std::function<void(int row)>;

  // `title` "Search news", `placeTitle` the first column's title ("Group").
  SearchResultsWindow(const QString& title, const QString& placeTitle, SearchFunction search, OpenFunction open,
                      QWidget* parent = nullptr);

  QLineEdit* Line() const { return line_; }
  QTreeView* Results() const { return results_; }
  QLabel* Status() const { return status_; }
  const SearchResultsModel& Model() const { return model_; }
  // Runs the search of the line's text now.
  void RunSearch();
  // Shown (a window of its own), raised and active, the search line ready
  // for a new text.
  void Present();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OpenCurrent();
  SearchFunction search_;
  OpenFunction open_;
  SearchResultsModel model_;
  QLineEdit* line_ = nullptr;
  QTreeView* results_ = nullptr;
  QLabel* status_ = nullptr;
};
